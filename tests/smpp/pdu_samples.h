// Well-formed PDUs an SMSC sends, for hostile-input and mutation tests.
#pragma once

#include <string>
#include <vector>

#include "smpp/smsc_message_smpp.h"

namespace ostrel::smpp::testing {

// command_length is the 16 header octets plus the body, so the header's length matches the size of
// Data.
inline TByteDynArray MakePdu(uint32_t id, uint32_t status, uint32_t sequence,
                             const TByteDynArray& body) {
  TtcSMSCMessageSMPP m;
  m.WriteHeader({static_cast<uint32_t>(16 + body.size()), id, status, sequence});
  m.AppendByteArray(body);
  return m.Data;
}

// Writes a C-octet string: the characters, then one zero, so an empty string becomes a single 0.
inline void PutCString(TByteDynArray& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// deliver_sm with the given esm_class, data_coding, short message and TLVs.
inline TByteDynArray MakeDeliver(uint32_t sequence, uint8_t esmClass, uint8_t dataCoding,
                                 const TByteDynArray& sm, const TByteDynArray& tlvs = {}) {
  TByteDynArray b;
  PutCString(b, "CMT");
  b.insert(b.end(), {1, 1});
  PutCString(b, "447700900001");
  b.insert(b.end(), {1, 1});
  PutCString(b, "447700900002");
  b.insert(b.end(), {esmClass, 0, 0});
  PutCString(b, "");
  PutCString(b, "");
  // These are registered_delivery, replace_if_present, data_coding and sm_default_msg_id, then
  // sm_length as one octet taken from sm.size().
  b.insert(b.end(), {0, 0, dataCoding, 0, static_cast<uint8_t>(sm.size())});
  b.insert(b.end(), sm.begin(), sm.end());
  // The TLVs follow the short message and are not counted in sm_length.
  b.insert(b.end(), tlvs.begin(), tlvs.end());
  return MakePdu(kDeliverSm, 0, sequence, b);
}

// Ten PDUs: responses, requests and a generic_nack with their status values. Then come three
// deliver_sm: one carrying a receipt text, one a short message with a header, and one with text
// only in TLVs after an empty short message.
inline std::vector<TByteDynArray> SamplePdus() {
  const std::string receipt =
      "id:42 sub:001 dlvrd:001 submit date:2612121300 done date:"
      "2612121301 stat:DELIVRD err:000 text:Alarm";
  TByteDynArray sid;
  PutCString(sid, "SMSC");
  TByteDynArray mid;
  PutCString(mid, "msg-0001");
  return {
      MakePdu(kBindTransmitter | kResponseBit, 0, 1, sid),
      MakePdu(kSubmitSm | kResponseBit, 0, 2, mid),
      MakePdu(kSubmitSm | kResponseBit, 0x45, 3, {}),
      MakePdu(kUnbind | kResponseBit, 0, 4, {}),
      MakePdu(kEnquireLink, 0, 5, {}),
      MakePdu(kEnquireLink | kResponseBit, 0, 6, {}),
      MakePdu(kGenericNack, 3, 7, {}),
      MakeDeliver(8, 0x04, 0x00, TByteDynArray(receipt.begin(), receipt.end())),
      MakeDeliver(9, 0x40, 0x08, {5, 0, 3, 1, 2, 1, 0, 0x48, 0, 0x69}),
      MakeDeliver(10, 0x00, 0x00, {},
                  {0x04, 0x24, 0x00, 0x02, 0x48, 0x69, 0x00, 0x1E, 0x00, 0x02, 0x34, 0x32}),
  };
}

}  // namespace ostrel::smpp::testing
