// Credentials, region and endpoint are found as AWS's own tools find them:
// options over the environment over the shared files, a profile's sections
// in both files, keys from the environment only as a pair.
#include "storage/s3_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using tessvane::storage::resolve_s3_settings;
using tessvane::storage::S3Settings;
using tessvane::storage::StorageOptions;

const char *const credentials_file = R"(# shared credentials
[default]
aws_access_key_id = AKDEFAULT
aws_secret_access_key = secret-default

[survey]
aws_access_key_id=AKSURVEY
aws_secret_access_key=secret-survey
aws_session_token = token-survey
)";

const char *const config_file = R"([default]
region = eu-west-1

[profile survey]
region = ap-southeast-2
endpoint_url = http://127.0.0.1:9000/
; a comment
[profile config-only]
aws_access_key_id = AKCONFIG
aws_secret_access_key = secret-config
)";

struct SettingsCase {
    const char *name;
    std::map<std::string, std::string> environment;
    StorageOptions options;
    const char *accessKey;
    const char *secretKey;
    const char *sessionToken;
    const char *region;
    const char *endpoint;
};

S3Settings resolve(const SettingsCase &c) {
    auto environment = [&](const std::string &name) -> std::optional<std::string> {
        const auto found = c.environment.find(name);
        if (found == c.environment.end()) return std::nullopt;
        return found->second;
    };
    auto readFile = [](const std::string &path) -> std::optional<std::string> {
        if (path == "/home/u/.aws/credentials") return credentials_file;
        if (path == "/home/u/.aws/config") return config_file;
        return std::nullopt;
    };
    return resolve_s3_settings(c.options, environment, readFile);
}

TEST(S3Settings, AreFoundAsAwsToolsFindThem) {
    const std::map<std::string, std::string> home = {{"HOME", "/home/u"}};
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(home.begin(), home.end());
        return more;
    };
    const SettingsCase cases[] = {
        {"the default profile of the shared files", home, {}, "AKDEFAULT", "secret-default", "", "eu-west-1", ""},
        {"keys from the environment win over the files",
         with({{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "secret-env"}, {"AWS_SESSION_TOKEN", "t"}}), {},
         "AKENV", "secret-env", "t", "eu-west-1", ""},
        {"a key without its secret in the environment is not taken",
         with({{"AWS_ACCESS_KEY_ID", "AKENV"}}), {}, "AKDEFAULT", "secret-default", "", "eu-west-1", ""},
        {"AWS_PROFILE picks a profile of both files", with({{"AWS_PROFILE", "survey"}}), {}, "AKSURVEY",
         "secret-survey", "token-survey", "ap-southeast-2", "http://127.0.0.1:9000"},
        {"--profile wins over keys in the environment",
         with({{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "secret-env"}}), {"", "survey", false},
         "AKSURVEY", "secret-survey", "token-survey", "ap-southeast-2", "http://127.0.0.1:9000"},
        {"keys only in the config file", with({{"AWS_PROFILE", "config-only"}}), {}, "AKCONFIG", "secret-config", "",
         "us-east-1", ""},
        {"region and endpoint from the environment",
         with({{"AWS_REGION", "ca-central-1"}, {"AWS_DEFAULT_REGION", "xx"}, {"AWS_ENDPOINT_URL", "https://s3.example"}}),
         {}, "AKDEFAULT", "secret-default", "", "ca-central-1", "https://s3.example"},
        {"the S3 endpoint variable wins over the general one",
         with({{"AWS_ENDPOINT_URL_S3", "http://a:1"}, {"AWS_ENDPOINT_URL", "http://b:2"}}), {}, "AKDEFAULT",
         "secret-default", "", "eu-west-1", "http://a:1"},
        {"--s3-endpoint wins over the environment", with({{"AWS_ENDPOINT_URL", "http://b:2"}}),
         {"http://c:3/", "", false}, "AKDEFAULT", "secret-default", "", "eu-west-1", "http://c:3"},
        {"no files, no variables", {}, {}, "", "", "", "us-east-1", ""},
        {"files named by variables", {{"AWS_SHARED_CREDENTIALS_FILE", "/home/u/.aws/credentials"}}, {}, "AKDEFAULT",
         "secret-default", "", "us-east-1", ""},
    };
    for (const SettingsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const S3Settings s = resolve(c);
        EXPECT_EQ(s.accessKey, c.accessKey);
        EXPECT_EQ(s.secretKey, c.secretKey);
        EXPECT_EQ(s.sessionToken, c.sessionToken);
        EXPECT_EQ(s.region, c.region);
        EXPECT_EQ(s.endpoint, c.endpoint);
    }
}

TEST(S3Settings, TheCaBundleVariablesAreTakenInOrder) {
    std::map<std::string, std::string> environment = {{"SSL_CERT_FILE", "/c"}, {"CURL_CA_BUNDLE", "/b"}};
    auto lookup = [&](const std::string &name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(tessvane::storage::ca_bundle_from(lookup), "/b");
    environment["AWS_CA_BUNDLE"] = "/a";
    EXPECT_EQ(tessvane::storage::ca_bundle_from(lookup), "/a");
}

}  // namespace
