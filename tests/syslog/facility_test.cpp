/*
 * Checks the mapping between syslog facility and severity enumerators and their numeric codes, in
 * both directions. It uses a table of fixed pairs, a round trip over every facility code from 0 to
 * 23, and the clamping of values past either end.
 */
#include "syslog/facility.h"

#include <gtest/gtest.h>

namespace ostrel::syslog {
namespace {

// Each pair is checked both ways, so an enum whose order differs from the code order fails here.
// The streamed value names the failing enumerator or code.
TEST(FacilityCodes, WireOrderSwapsUucpAndClockDaemon) {
  struct Case {
    TIdSyslogFacility facility;
    int code;
  };
  const Case cases[] = {
      {sfKernel, 0},        {sfUserLevel, 1},      {sfLPR, 6},          {sfNNTP, 7},
      {sfUUCP, 8},          {sfClockDaemonOne, 9}, {sfSecurityTwo, 10}, {sfClockDaemonTwo, 15},
      {sfLocalUseZero, 16}, {sfLocalUseSeven, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FacilityToCode(c.facility), c.code) << int(c.facility);
    EXPECT_EQ(FacilityFromCode(c.code), c.facility) << c.code;
  }
}

TEST(FacilityCodes, EveryCodeRoundTrips) {
  // Covers the codes the table above skips, such as 2 to 5 and 11 to 14.
  for (int code = 0; code <= 23; ++code) EXPECT_EQ(FacilityToCode(FacilityFromCode(code)), code);
}

// Facility codes above 23, and an enum value of 40, all land on the last facility. A severity code
// of 8, one past debug's 7, reads as slDebug.
TEST(FacilityCodes, OutOfRangeClampsToLast) {
  EXPECT_EQ(FacilityFromCode(24), sfLocalUseSeven);
  EXPECT_EQ(FacilityFromCode(200), sfLocalUseSeven);
  EXPECT_EQ(FacilityToCode(static_cast<TIdSyslogFacility>(40)), 23);
  EXPECT_EQ(SeverityFromCode(8), slDebug);
  EXPECT_EQ(SeverityFromCode(3), slError);
  EXPECT_EQ(SeverityToCode(slInformational), 6);
}

}  // namespace
}  // namespace ostrel::syslog
