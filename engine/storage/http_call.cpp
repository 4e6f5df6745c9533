#include "storage/http_call.h"

#include "base/platform.h"
#include "base/number_text.h"
#include "storage/curl_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace tessvane::storage {

namespace {

constexpr std::size_t kept_body_limit = 1 << 20;

struct EasyDeleter {
    void operator()(CURL *easy) const { curl().easy_cleanup(easy); }
};

// This thread's handle: kept between requests, so that its connections are
// reused (a ranged read after another goes out on the same connection).
CURL *thread_handle() {
    thread_local std::unique_ptr<CURL, EasyDeleter> handle;
    if (!handle) handle.reset(curl().easy_init());
    else curl().easy_reset(handle.get());
    return handle.get();
}

struct SlistDeleter {
    void operator()(curl_slist *list) const { curl().slist_free_all(list); }
};

struct Transfer {
    const HttpRequest *request;
    HttpResponse *response;
};

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
    auto &t = *static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    const bool toSink = t.request->sink && t.response->status >= 200 && t.response->status < 300;
    if (toSink) {
        if (!t.request->sink(data, n)) {
            t.response->stoppedBySink = true;
            return 0;  // stops the transfer
        }
        return n;
    }
    const std::size_t room = kept_body_limit - std::min(kept_body_limit, t.response->body.size());
    t.response->body.append(data, std::min(room, n));
    return n;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
    auto &t = *static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a 100 Continue or a redirect): its own headers.
        t.response->headers.clear();
        const std::size_t space = line.find(' ');
        t.response->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    t.response->headers[name] = line.substr(start);
    return n;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto &t = *static_cast<Transfer *>(user);
    if (t.request->stopOnEndingSignal && tessvane::platform::ending_signal() != 0) {
        t.response->stoppedBySignal = true;
        return 1;
    }
    return 0;
}

}  // namespace

HttpSettings http_settings(std::string caBundle) {
    HttpSettings settings;
    settings.caBundle = std::move(caBundle);
    if (const char *stall = std::getenv("TESSVANE_STORAGE_TIMEOUT_SECONDS")) {
        const auto seconds = tessvane::whole_number(stall);
        if (seconds && *seconds >= 1 && *seconds <= 3600) settings.stallSeconds = static_cast<long>(*seconds);
    }
    return settings;
}

HttpResponse perform(const HttpRequest &request, const HttpSettings &settings, const Signing *signing) {
    HttpResponse response;
    CURL *easy = thread_handle();
    if (easy == nullptr) {
        response.transportError = "the HTTP client could not start";
        return response;
    }
    Transfer transfer{&request, &response};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string &line) {
        curl_slist *grown = curl().slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const std::string &line : request.headers) add_header(line);
    // No form type for a body. (Every header named here is signed, so none
    // is named empty to keep curl from sending it: "Expect:" would be signed
    // yet never sent.)
    if (request.body != nullptr || request.method == "POST") add_header("Content-Type: application/octet-stream");

    curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A body goes out at once, without waiting for "100 Continue".
    curl().easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Unsigned reads follow redirects (data behind a CDN), never to a
    // weaker protocol; a signed request never leaves the host it was signed for.
    const bool secure = request.url.rfind("https://", 0) == 0;
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, signing == nullptr ? 1L : 0L);
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds);
    curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caBundle.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, settings.caBundle.c_str());
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "PUT" || request.method == "POST") {
            curl().easy_setopt(easy, CURLOPT_POST, 1L);
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body != nullptr ? static_cast<const void *>(request.body) : "");
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
        }
    }
    const std::string provider = signing != nullptr ? "aws:amz:" + signing->region + ":s3" : "";
    if (signing != nullptr) {
        // S3 takes the payload unsigned over any connection; the signature
        // covers the method, the URL and the headers.
        add_header("x-amz-content-sha256: UNSIGNED-PAYLOAD");
        if (!signing->sessionToken.empty()) add_header("x-amz-security-token: " + signing->sessionToken);
        curl().easy_setopt(easy, CURLOPT_AWS_SIGV4, provider.c_str());
        curl().easy_setopt(easy, CURLOPT_USERNAME, signing->accessKey.c_str());
        curl().easy_setopt(easy, CURLOPT_PASSWORD, signing->secretKey.c_str());
    }
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = curl().easy_perform(easy);
    if (code != CURLE_OK && !response.stoppedBySink)
        response.transportError = response.stoppedBySignal ? "stopped by an ending signal" : curl().easy_strerror(code);
    // Nothing of this request stays in the handle kept for the next one (the
    // key pair least of all).
    curl().easy_reset(easy);
    return response;
}

}  // namespace tessvane::storage
