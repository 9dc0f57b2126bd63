// The console's listings and answers without a terminal: a recording printer and a real SQLite
// store.

#include "operator/console_command_set.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <set>

#include "cloud/cloud_queue_service.h"
#include "cloud/link_data_store.h"
#include "cloud/timing_store_service.h"
#include "support/store_backend.h"

namespace pacenet::ops {
namespace {

// Keeps a copy of each printed line, so a test can check single entries of lines or the joined
// output. text() ends each line with a newline, which is why a one-line answer is compared as "No
// records.\n".
class RecordingPrinter final : public ConsolePrinter {
 public:
  void print_line(std::string_view line) override { lines.emplace_back(line); }
  std::string text() const {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }
  std::vector<std::string> lines;
};

// Builds a stored record for the listings. Parent and entry count stay empty unless given, as for
// a record at the top of a chain.
app::StoredRecord record(std::int64_t id, app::StoredRecordKind kind, std::int64_t created,
                         std::optional<std::int64_t> parent = std::nullopt,
                         std::optional<std::int32_t> entries = std::nullopt) {
  app::StoredRecord r;
  r.record_id = id;
  r.kind = kind;
  r.created_utc_ms = created;
  r.parent_id = parent;
  r.entry_count = entries;
  // The body carries a raw escape character, which a listing must not pass on to the terminal: id
  // 11 gives {"name":"rec11, then ESC, then [2J"}.
  r.body = R"({"name":"rec)" + std::to_string(id) + "\x1b[2J\"}";
  return r;
}

class ConsoleListingTest : public ::testing::Test {
 protected:
  // Sets up one small family: record 1 is the parent of 11 and 12, and 11 is the parent of 31,
  // which has 9 entries. The queue gets two rows for 11 and one for 12. Creation times rise with
  // each save, so the order of a listing can be checked.
  void SetUp() override {
    pool_ = db_.open();
    store_ = std::make_unique<cloud::TimingStoreService>(*pool_);
    queue_ = std::make_unique<cloud::CloudQueueService>(*pool_);
    store_->save(record(1, app::StoredRecordKind::kStampedRecord, 1'000));
    store_->save(record(11, app::StoredRecordKind::kTimingRecord, 2'000, 1));
    store_->save(record(12, app::StoredRecordKind::kTimingRecord, 3'000, 1));
    store_->save(record(31, app::StoredRecordKind::kDetailRecord, 4'000, 11, 9));
    queue_->save(app::CloudQueueEntity::counted("11", 9, 5'000));
    queue_->save(app::CloudQueueEntity::full("11", 4, 6'000));
    auto sent = queue_->save(app::CloudQueueEntity::full("12", 5, 7'000));
    // The row for 12 is marked sent through the id that save returned, so the pending listing has
    // one row to leave out.
    queue_->set_status(sent.id, app::CloudQueueStatus::kSent, 8'000, std::nullopt, false);
    commands_ = std::make_unique<ConsoleCommandSet>(
        ConsoleContext{.store = store_.get(), .queue = queue_.get(), .data_source = pool_.get()});
  }
  // Runs one line with a fresh printer, so the text returned belongs to that line alone. "Nothing
  // found" answers count as kDone too.
  std::string run(const std::string& line) {
    RecordingPrinter out;
    EXPECT_EQ(commands_->run_line(line, out), ConsoleCommandSet::Outcome::kDone) << line;
    return out.text();
  }

  // Members are destroyed in reverse order: the commands go before the services and the pool they
  // point to, and the database goes last.
  test::BackendDatabase db_{test::StoreBackend::kSqlite};
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<cloud::TimingStoreService> store_;
  std::unique_ptr<cloud::CloudQueueService> queue_;
  std::unique_ptr<ConsoleCommandSet> commands_;
};

TEST_F(ConsoleListingTest, ListingsShowTheirRowsAsTables) {
  const std::string records = run("records");
  // The newest record comes first: 31 was created at 4'000 and record 1 at 1'000.
  EXPECT_LT(records.find("detail record   31 "), records.find("stamped record  1 ")) << records;
  // Position 0 means that nothing is printed before the header. KIND is padded to the 14
  // characters of "stamped record" plus two blanks.
  EXPECT_EQ(records.find("KIND            NO.  PARENT"), 0u) << records;

  const std::string one = run("record 11");
  EXPECT_NE(one.find("timing record  11   1 "), std::string::npos) << one;
  // Only the escape character itself becomes a question mark; the harmless [2J after it stays
  // readable.
  EXPECT_NE(one.find(R"(Body: {"name":"rec11?[2J"})"), std::string::npos)
      << "control characters of a stored text are masked\n"
      << one;
  EXPECT_NE(run("record 99").find("No record 99."), std::string::npos);

  const std::string children = run("children 1");
  // The leading newline ties the match to the start of a row.
  EXPECT_NE(children.find("\ntiming record  11 "), std::string::npos) << children;
  EXPECT_NE(children.find("\ntiming record  12 "), std::string::npos) << children;
  // Record 12 has no children. The exact comparison shows that an empty listing prints no table
  // header.
  EXPECT_EQ(run("children 12"), "No records.\n");

  EXPECT_NE(run("parent 11").find("stamped record  1 "), std::string::npos);
  EXPECT_NE(run("parent 1").find("Record 1 has no stored parent."), std::string::npos);
  EXPECT_NE(run("entries 11").find("detail record  31 "), std::string::npos);

  const std::string queued = run("queued 11");
  EXPECT_NE(queued.find("counted  new     11 "), std::string::npos) << queued;
  EXPECT_NE(queued.find("full     new     11 "), std::string::npos) << queued;
  EXPECT_EQ(run("queued 5"), "No queue rows.\n");

  const std::string pending = run("pending");
  // The 9 comes from the counted row saved in SetUp.
  EXPECT_NE(pending.find("count 9"), std::string::npos) << pending;
  EXPECT_EQ(pending.find("sent "), std::string::npos) << "a sent row waits no more\n" << pending;
}

// A record built from link data gets an id the relay makes up (19 digits); the operator knows
// it by the device's number, and by its kind in words rather than the model's type name.
TEST_F(ConsoleListingTest, TablesShowTheDevicesNumberAndTheKindInWordsNotInternalNames) {
  app::StoredRecord made = record(cloud::LinkDataStore::kDerivedIdBase + 77,
                                  app::StoredRecordKind::kLinkDataRecord, 9'000);
  // This is the number both tables must show in place of the made-up record id.
  made.first_key = 4711;
  store_->save(made);
  queue_->save(app::CloudQueueEntity::record(made, made.record_id, 9'000));
  const std::string internal_id = std::to_string(made.record_id);
  for (const std::string line : {"records", "pending"}) {
    SCOPED_TRACE(line);
    const std::string text = run(line);
    EXPECT_NE(text.find("4711"), std::string::npos) << text;
    EXPECT_EQ(text.find(internal_id), std::string::npos) << text;
    EXPECT_EQ(text.find("LinkDataRecord"), std::string::npos) << text;
  }
  EXPECT_NE(run("records").find("link data "), std::string::npos);
}

TEST_F(ConsoleListingTest, ADatabaseFailureIsOneLineAndTheConsoleGoesOn) {
  // Dropping the table makes the next record lookup fail inside the database, while the queue's
  // rows remain for the check at the end.
  pool_->borrow().session() << "DROP TABLE stored_record", Poco::Data::Keywords::now;
  RecordingPrinter out;
  EXPECT_EQ(commands_->run_line("record 1", out), ConsoleCommandSet::Outcome::kDone);
  ASSERT_EQ(out.lines.size(), 1u) << out.text();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(out.lines[0].rfind("record failed: ", 0), 0u) << out.lines[0];
  EXPECT_NE(run("pending").find("count 9"), std::string::npos);
}

// The empty context gives the set no services; words, splitting and outcomes must work without
// them.
TEST(ConsoleCommandSetTest, HasTheFixedWordsAndSplitsAtBlanks) {
  ConsoleCommandSet commands({});
  // Adding or removing a command means changing this number.
  EXPECT_EQ(commands.commands().size(), 26u);
  const auto words = commands.words();
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size())
      << "every word once";
  // Blanks, tabs and the carriage return all separate words, and a run of them yields no empty
  // word.
  EXPECT_EQ(ConsoleCommandSet::split(" \tfetch-c  1\t2 \r"),
            (std::vector<std::string>{"fetch-c", "1", "2"}));
  RecordingPrinter out;
  EXPECT_EQ(commands.run_line("ShutDown", out), ConsoleCommandSet::Outcome::kExit);
  EXPECT_EQ(commands.run_line("", out), ConsoleCommandSet::Outcome::kEmpty);
  EXPECT_EQ(commands.run_line("nothing", out), ConsoleCommandSet::Outcome::kUnknown);
  // A well-formed command without a link manager still counts as done; the reason is the last line
  // printed.
  EXPECT_EQ(commands.run_line("fetch-a 1", out), ConsoleCommandSet::Outcome::kDone);
  EXPECT_EQ(out.lines.back(), "No link manager: the command was not sent.");
}

}  // namespace
}  // namespace pacenet::ops
