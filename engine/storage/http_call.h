// One HTTP request through libcurl, signed for S3 when asked: no retries
// here (the callers know what a retry must resume). TLS peers are verified
// against the system's CA certificates or the bundle named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessvane::storage {

// AWS Signature Version 4 for S3, done by libcurl.
struct Signing {
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;
    std::string region;
};

struct HttpRequest {
    std::string method = "GET";  // GET, HEAD, PUT, POST or DELETE
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    const std::uint8_t *body = nullptr;  // of a PUT or POST
    std::size_t bodySize = 0;
    // Receives the body of a 2xx answer piece by piece when set (false
    // stops the transfer); otherwise the body is kept in the response.
    std::function<bool(const char *, std::size_t)> sink;
    // Given up as soon as an ending signal is kept (platform::ending_signal),
    // but for the requests that clean up after one.
    bool stopOnEndingSignal = true;
};

struct HttpResponse {
    long status = 0;  // 0 when no answer came
    std::string body;  // of an answer not sent to the sink (the first 1 MiB)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string transportError;  // why no whole answer came, when none did
    bool stoppedBySignal = false;
    bool stoppedBySink = false;

    bool ok() const { return transportError.empty() && status >= 200 && status < 300; }
    std::string header(const std::string &lowerName) const {
        const auto found = headers.find(lowerName);
        return found == headers.end() ? "" : found->second;
    }
};

struct HttpSettings {
    std::string caBundle;      // empty: the system's CA certificates
    long connectSeconds = 10;
    long stallSeconds = 30;    // without a byte moved, a transfer is given up
};

// The settings, with the stall time from TESSVANE_STORAGE_TIMEOUT_SECONDS
// when set (for tests of slow servers).
HttpSettings http_settings(std::string caBundle);

// Performs the request on this thread's connection cache. `signing` null:
// an unsigned request.
HttpResponse perform(const HttpRequest &request, const HttpSettings &settings, const Signing *signing);

}  // namespace tessvane::storage
