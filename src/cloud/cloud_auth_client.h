#pragma once
// CloudAuthClient: logs the operator in to the cloud service and keeps the single stored
// credential from which every later cloud request takes its identity headers. There is no token
// refresh: a new login replaces the credential.
//
// The login is a form POST (kUserField, kPasswordField) to base_url + login_path with 30 s
// time-outs and no identity headers. A 2xx answer is JSON with the token (kTokenKey), the account
// (kAccountKey) and up to five profile texts; the token is sealed with the StringEncryptor before
// it is stored. Any other answer raises CloudApiException with the service's message (kMessageKey)
// or kRefusedMessage.
//
// The password and the token are never logged.
//
// Thread-safety: every method may be called from any thread; two logins at the same time each
// replace the credential, and the later replace wins.

#include <nlohmann/json.hpp>
#include <string>

#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_http_client.h"
#include "cloud/string_encryptor.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudAuthClient {
 public:
  static constexpr const char* kUserField = "username";
  static constexpr const char* kPasswordField = "password";
  static constexpr const char* kTokenKey = "token";
  static constexpr const char* kAccountKey = "accountId";
  static constexpr const char* kMessageKey = "message";
  static constexpr const char* kRefusedMessage = "The cloud service refused the login";
  static constexpr runtime::Millis kLoginTimeout{30'000};

  struct LoginAnswer {
    int status = 0;
    std::string reason;
    // The answer read as JSON; null when it was not JSON.
    nlohmann::json body;
  };

  // Every reference must outlive the client.
  CloudAuthClient(CloudHttpClient& http, CloudCredentialHolder& credentials,
                  const StringEncryptor& encryptor);

  // Sends the login form and returns the answer, whatever its status. Throws CloudApiException
  // when no answer came.
  LoginAnswer post_login_form(const std::string& user, const std::string& password);

  // Forgets the current credential, logs in, and on a 2xx answer stores the new credential in
  // place of the old one (mode kRemembered when `remember`) and makes it current. Returns it.
  // Throws CloudApiException for any other answer (with the service's message), for a 2xx answer
  // without a token, and when no answer came; the current credential then stays empty.
  CloudCredential authenticate(bool remember, const std::string& user, const std::string& password);

 private:
  CloudHttpClient& http_;
  CloudCredentialHolder& credentials_;
  const StringEncryptor& encryptor_;
  Poco::Logger& log_;
};

}  // namespace pacenet::cloud
