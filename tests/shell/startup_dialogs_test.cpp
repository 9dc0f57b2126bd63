// The start-up dialogs on the headless desktop: their fixed texts, the error's nested causes and
// the secrets that never reach the screen.

#include "shell/startup_dialogs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "shell/headless_desktop.h"

namespace pacenet::app {
namespace {

TEST(StartupDialogsTest, EachShowsItsMessageOnTheDesktop) {
  std::ostringstream err;
  HeadlessDesktop desktop(err);
  AlreadyRunningDialog().run(desktop);
  // The headless desktop writes to the given stream, so the lead-in and the details can be
  // compared as exact lines.
  StartupErrorDialog("database: unable to open database file").run(desktop);
  EXPECT_EQ(err.str(), std::string(AlreadyRunningDialog::kMessage) + "\n" +
                           StartupErrorDialog::kLeadIn +
                           "\ndatabase: unable to open database file\n");
}

TEST(StartupDialogsTest, TheErrorListsItsNestedCauses) {
  std::exception_ptr error;
  try {
    try {
      throw std::runtime_error("bind 0.0.0.0:8080: address in use");
    } catch (...) {
      // Keeps the exception being handled inside the new one, so the outer message is listed first
      // and the bind failure follows after "caused by: ".
      std::throw_with_nested(std::runtime_error("the web server did not start"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(StartupErrorDialog::from_exception(error).details(),
            "the web server did not start\ncaused by: bind 0.0.0.0:8080: address in use");
  // A thrown int has no what() to read, so a fixed text takes its place.
  EXPECT_EQ(StartupErrorDialog::from_exception(std::make_exception_ptr(42)).details(),
            "an exception that is not a std::exception");
}

TEST(StartupDialogsTest, SecretsAreMaskedAndTheRestIsLeftAlone) {
  // Each pair is a text and its expected masked form. The value after a secret key ends at a
  // space, semicolon or comma; a quoted one is masked whole, so 'x y' becomes '***' with its
  // quotes kept. In a URL all between :// and @ goes, the user name too: anna:pw@ becomes ***@.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"connect failed: host=db port=5432 password=s3cret dbname=relay",
       "connect failed: host=db port=5432 password=*** dbname=relay"},
      {"setting database.password: 'x y' is bad", "setting database.password: '***' is bad"},
      {"TOKEN: abc.def; retry", "TOKEN: ***; retry"},
      {"https://anna:pw@cloud.example/api refused", "https://***@cloud.example/api refused"},
      {"wss://relay@cloud.example/socket", "wss://***@cloud.example/socket"},
      {"setting cloud.api_key=k1,cloud.url=x", "setting cloud.api_key=***,cloud.url=x"},
      // Nothing secret: unchanged, also the word without a value.
      {"the password file is missing", "the password file is missing"},
      {"https://cloud.example/status 503", "https://cloud.example/status 503"},
  };
  for (const auto& [text, masked] : cases) {
    // Names the input in a failure message, as all cases share one check.
    SCOPED_TRACE(text);
    EXPECT_EQ(StartupErrorDialog::mask_secrets(text), masked);
  }
}

}  // namespace
}  // namespace pacenet::app
