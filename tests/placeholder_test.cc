/*
 * Checks format_stamp's zero padding on one fixed time.
 */
#include <gtest/gtest.h>
#include "run/session.h"
TEST(Stamp, DayHasLeadingZero) {
  // Month and weekday count from 0: 1 gives Feb, 0 Sun.
  kelpie::LocalTime t{1996, 1, 4, 0, 14, 5, 9};
  EXPECT_EQ(kelpie::format_stamp(t), "Sun Feb 04 14:05:09 1996");
}
