#!/usr/bin/python3
"""A loopback SMTP server for the tests, on aiosmtpd.

Prints "PORT <n>" once listening, appends one line per accepted message to
--out (fields separated by tabs, each base64: sender, recipients joined by
",", login name, EHLO/HELO name, the data as received), and runs until its
standard input closes.
  --user/--password  accept AUTH LOGIN (without TLS) with these credentials
  --refuse ADDRESS   answer RCPT TO for this address with 550
"""
import argparse
import asyncio
import base64
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out, refused):
        self.out = out
        self.refused = set(a.lower() for a in refused)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        auth = session.auth_data
        if isinstance(auth, LoginPassword):
            auth = auth.login.decode("latin-1")
        fields = [envelope.mail_from.encode(), ",".join(envelope.rcpt_tos).encode(),
                  (auth or "").encode(), (session.host_name or "").encode(),
                  envelope.original_content or b""]
        with open(self.out, "a") as f:
            f.write("\t".join(base64.b64encode(x).decode() for x in fields) + "\n")
        return "250 Message accepted"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse", action="append", default=[])
    a = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and a.user is not None
              and auth_data.login == a.user.encode() and auth_data.password == a.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    kwargs = {}
    if a.user is not None:
        kwargs = dict(authenticator=authenticator, auth_require_tls=False, auth_required=False)
    handler = Recorder(a.out, a.refuse)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, hostname="peer.test", decode_data=False, **kwargs), "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    # Standard input closing is the signal to end.
    loop.run_until_complete(loop.run_in_executor(None, sys.stdin.read))
    server.close()


if __name__ == "__main__":
    main()
