// An SMSC on 127.0.0.1 for the relay tests, built on the npm package `smpp`.
// Usage: node smsc.js [bindStatus] [submitStatus] [unbindStatus]
// Prints {"port":N} once listening, then one JSON line per PDU it receives.
// Ends when its standard input closes, so it never outlives the test.
'use strict';
const smpp = require('smpp');

const [bindStatus, submitStatus, unbindStatus] =
    [2, 3, 4].map((i) => Number.parseInt(process.argv[i] || '0', 10));

function record(pdu, extra) {
  const line = {command: pdu.command, sequence_number: pdu.sequence_number};
  for (const key of ['system_id', 'password', 'system_type', 'interface_version', 'addr_ton',
                     'addr_npi', 'address_range', 'source_addr_ton', 'source_addr_npi',
                     'source_addr', 'dest_addr_ton', 'dest_addr_npi', 'destination_addr',
                     'esm_class', 'registered_delivery', 'data_coding']) {
    if (key in pdu) line[key] = pdu[key];
  }
  Object.assign(line, extra);
  process.stdout.write(JSON.stringify(line) + '\n');
}

let messages = 0;
const server = smpp.createServer((session) => {
  session.on('error', () => {});
  session.on('bind_transmitter', (pdu) => {
    record(pdu);
    session.send(pdu.response({command_status: bindStatus, system_id: 'SMSC'}));
  });
  session.on('submit_sm', (pdu) => {
    const sm = pdu.short_message || {};
    record(pdu, {message: typeof sm.message === 'string' ? sm.message : null});
    const id = submitStatus === 0 ? 'msg-' + (++messages) : '';
    session.send(pdu.response({command_status: submitStatus, message_id: id}));
  });
  session.on('unbind', (pdu) => {
    record(pdu);
    session.send(pdu.response({command_status: unbindStatus}));
  });
  session.on('enquire_link', (pdu) => {
    record(pdu);
    session.send(pdu.response());
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({port: server.address().port}) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
