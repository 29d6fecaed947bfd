/*
 * Checks event log appends: formatted, line-ended without a doubled line feed, and raw text, plus
 * the recorded line starts and the scroll flag.
 */
#include <gtest/gtest.h>

#include "engine/core/event_log.h"

TEST(EventLog, AddKeepsTextAndAddLineEndsWithLineFeed) {
  EventLog log;
  ui_event_log_add(log, "%s", "compiling a.frag");
  EXPECT_EQ(log.text, "compiling a.frag");
  ui_event_log_add_line(log, " ok %d", 3);
  EXPECT_EQ(log.text, "compiling a.frag ok 3\n");
  ui_event_log_add_line(log, "%s", "done\n");
  EXPECT_EQ(log.text, "compiling a.frag ok 3\ndone\n");
  // Ready-made text with percent signs stays as it is.
  ui_event_log_append(log, "100% %s\n");
  EXPECT_EQ(log.text, "compiling a.frag ok 3\ndone\n100% %s\n");
  // Each entry is a line start: 22 is the 21-character first line plus its line feed.
  EXPECT_EQ(log.lineOffsets, (std::vector<int>{0, 22, 27, 35}));
  EXPECT_TRUE(log.scrollToBottom);
}
