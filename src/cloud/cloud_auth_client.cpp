/*
 * Turns a user name and password into the current cloud credential. The form is sent and its
 * answer parsed without judging it; authenticate() then checks the status and the token, seals the
 * token and hands the result to the credential holder, which stores it. The order matters: the old
 * credential leaves memory first, and the new one is stored only after every check has passed.
 */
#include "cloud/cloud_auth_client.h"

#include <Poco/Logger.h>

#include "cloud/cloud_api_exception.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

// Lenient on purpose: a body that is no object, a missing key and a value that is not a string all
// give an empty text, so callers test only for emptiness.
std::string text_of(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return "";
  const auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

CloudAuthClient::CloudAuthClient(CloudHttpClient& http, CloudCredentialHolder& credentials,
                                 const StringEncryptor& encryptor)
    : http_(http),
      credentials_(credentials),
      encryptor_(encryptor),
      log_(runtime::get_logger("cloud.auth")) {}

CloudAuthClient::LoginAnswer CloudAuthClient::post_login_form(const std::string& user,
                                                              const std::string& password) {
  HttpRequest request;
  request.method = "POST";
  request.url = http_.url_for(http_.settings().login_path);
  request.config = http_.request_config(kLoginTimeout);
  request.body = HttpFormBody{{{kUserField, user}, {kPasswordField, password}}};
  log_.information("Logging in to the cloud service as %s", user);
  // Straight to the client: a login carries no identity headers of an older credential.
  const HttpResponse response = http_.build_shared_client()->execute(request);
  // With exceptions switched off, a body that is not JSON becomes a discarded value, for which
  // is_object() is false. An HTML page sent with a 502 therefore still reaches the caller with its
  // status.
  return LoginAnswer{response.status, response.reason,
                     nlohmann::json::parse(response.body, nullptr, false)};
}

CloudCredential CloudAuthClient::authenticate(bool remember, const std::string& user,
                                              const std::string& password) {
  // Comes before the request so that each throw below, and a failing database write, leaves
  // has_credential() false instead of leaving the previous login in use.
  credentials_.clear_current();
  const LoginAnswer answer = post_login_form(user, password);
  if (answer.status < 200 || answer.status >= 300) {
    std::string message = text_of(answer.body, kMessageKey);
    if (message.empty()) message = kRefusedMessage;
    log_.warning("Cloud login of %s refused: %d %s", user, answer.status, message);
    throw CloudApiException(CloudApiException::Failure::kStatus, message, answer.status,
                            answer.reason);
  }
  const std::string token = text_of(answer.body, kTokenKey);
  // A 2xx answer that is not JSON also ends here, because text_of() then returns an empty text.
  // The stored credential has not been touched at this point.
  if (token.empty()) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            "the cloud service's login answer carries no token");
  }
  CloudCredential credential;
  credential.user_name = user;
  credential.mode = remember ? CloudLoginMode::kRemembered : CloudLoginMode::kSession;
  credential.token = encryptor_.encrypt(token);
  credential.account_id = text_of(answer.body, kAccountKey);
  credential.display_name = text_of(answer.body, "displayName");
  credential.email = text_of(answer.body, "email");
  credential.organisation = text_of(answer.body, "organisation");
  credential.team = text_of(answer.body, "team");
  credential.country = text_of(answer.body, "country");
  // Takes the holder's copy back because replace() stamps created_utc_ms, which is still 0 here.
  credential = credentials_.replace(std::move(credential));
  log_.information("Logged in to the cloud service as %s", user);
  return credential;
}

}  // namespace pacenet::cloud
