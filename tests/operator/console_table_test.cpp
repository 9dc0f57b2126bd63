/*
 * Checks table layout and cell clean-up on literal text, with widths counted in characters rather
 * than UTF-8 bytes.
 */
#include "operator/console_table.h"

#include <gtest/gtest.h>

namespace pacenet::ops {
namespace {

TEST(ConsoleTableTest, PadsColumnsToTheWidestCell) {
  ConsoleTable table({"ID", "NAME", "NOTE"});
  table.add_row({"7", "Zürich", "x"});
  table.add_row({"12345", "B"});  // missing cell is blank
  table.add_row({"1", "C", "note", "dropped"});
  // The first column is 5 wide because of 12345, so 7 is followed by four blanks of padding and
  // two between columns. Row ends carry no padding.
  EXPECT_EQ(table.lines(), (std::vector<std::string>{
                               "ID     NAME    NOTE",
                               "-----  ------  ----",
                               "7      Zürich  x",
                               "12345  B",
                               "1      C       note",
                           }));
}

TEST(ConsoleTableTest, CellsAreCutAndControlCharactersMasked) {
  EXPECT_EQ(ConsoleTable::cell_text("a\x1b[2Jb\r\n"), "a?[2Jb??");
  // The dots count towards the limit: 5 + 3 = 8.
  EXPECT_EQ(ConsoleTable::cell_text("abcdefghij", 8), "abcde...");
  EXPECT_EQ(ConsoleTable::cell_text("äöüäöüäöü", 6), "äöü...") << "cut between characters";
  EXPECT_EQ(ConsoleTable::cell_text("abcdefgh", 8), "abcdefgh");
}

}  // namespace
}  // namespace pacenet::ops
