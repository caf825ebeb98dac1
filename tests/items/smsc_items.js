// An SMSC on 127.0.0.1 for the SMS item tests, built on the npm package `smpp`
// installed in tests/peers/smpp (reached through NODE_PATH).
// Usage: node smsc_items.js [bindStatus] [submitStatus|silent]
// Prints {"port":N} once listening, then one JSON line per event: "connect",
// every PDU received (a submit_sm with its short_message octets in hex and
// their count), and "close" when a connection ends. Ends when its standard
// input closes, so it never outlives the test.
'use strict';
const smpp = require('smpp');
const defs = require('smpp/lib/defs');

const bindStatus = Number.parseInt(process.argv[2] || '0', 10);
const silentSubmit = process.argv[3] === 'silent';
const submitStatus = silentSubmit ? 0 : Number.parseInt(process.argv[3] || '0', 10);

// Keep the octets exactly as they arrived, beside the package's decoding.
const decode = defs.filters.message.decode;
defs.filters.message.decode = function(value, skipUdh) {
  const result = decode.call(this, value, skipUdh);
  if (Buffer.isBuffer(value) && result && typeof result === 'object') {
    result.octets = value.toString('hex');
  }
  return result;
};

function print(line) { process.stdout.write(JSON.stringify(line) + '\n'); }

function record(pdu, extra) {
  const line = {command: pdu.command};
  for (const key of ['system_id', 'password', 'system_type', 'interface_version', 'addr_ton',
                     'addr_npi', 'address_range', 'source_addr_ton', 'source_addr_npi',
                     'source_addr', 'dest_addr_ton', 'dest_addr_npi', 'destination_addr',
                     'esm_class', 'registered_delivery', 'data_coding']) {
    if (key in pdu) line[key] = pdu[key];
  }
  print(Object.assign(line, extra));
}

let messages = 0;
const server = smpp.createServer((session) => {
  print({command: 'connect'});
  session.on('error', () => {});
  session.on('close', () => print({command: 'close'}));
  session.on('bind_transmitter', (pdu) => {
    record(pdu);
    session.send(pdu.response({command_status: bindStatus, system_id: 'SMSC'}));
  });
  session.on('submit_sm', (pdu) => {
    const sm = pdu.short_message || {};
    record(pdu, {octets: sm.octets || '', message: typeof sm.message === 'string' ? sm.message : null});
    if (silentSubmit) return;
    const id = submitStatus === 0 ? 'msg-' + (++messages) : '';
    session.send(pdu.response({command_status: submitStatus, message_id: id}));
  });
  session.on('unbind', (pdu) => {
    record(pdu);
    session.send(pdu.response());
  });
  session.on('enquire_link', (pdu) => {
    record(pdu);
    session.send(pdu.response());
  });
});

server.listen(0, '127.0.0.1', () => print({port: server.address().port}));
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
