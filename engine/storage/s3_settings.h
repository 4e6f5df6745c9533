// Who this process is to S3, where S3 is and how to reach it, found the way
// AWS's own tools find them: options first, then the environment
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_PROFILE,
// AWS_REGION, AWS_DEFAULT_REGION, AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL,
// AWS_CA_BUNDLE), then the shared credentials and config files
// (AWS_SHARED_CREDENTIALS_FILE, AWS_CONFIG_FILE, by default ~/.aws/credentials
// and ~/.aws/config) under the profile's name.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessvane::storage {

// What a command's options say; empty fields leave the choice to the
// environment and the shared files.
struct StorageOptions {
    std::string endpoint;    // --s3-endpoint
    std::string profile;     // --profile
    bool noSignRequest = false;  // --no-sign-request: anonymous
};

struct S3Settings {
    std::string endpoint;  // scheme://host[:port] of a custom endpoint; empty: AWS's own
    std::string region = "us-east-1";
    bool anonymous = false;
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;
    std::string caBundle;  // a CA bundle file, when one is named
    std::string profile;   // the profile the shared files were read under
};

// The environment's value of a variable, nullopt when unset.
using Environment = std::function<std::optional<std::string>(const std::string &)>;
// A file's text, nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string &)>;

// The settings, from the options, the environment and the files.
// Credentials may be missing: a request that needs them says so.
S3Settings resolve_s3_settings(const StorageOptions &options, const Environment &environment,
                               const FileReader &readFile);

// The same from this process's environment and the file system.
S3Settings resolve_s3_settings(const StorageOptions &options);

// The CA bundle the usual variables name for any HTTPS (AWS_CA_BUNDLE,
// CURL_CA_BUNDLE, SSL_CERT_FILE, in that order); empty: the system's.
std::string ca_bundle_from(const Environment &environment);

}  // namespace tessvane::storage
