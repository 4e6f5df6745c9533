#include "storage/object_store.h"

#include "base/number_text.h"
#include "format/error.h"
#include "storage/s3_xml.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace tessvane::storage {

namespace {

const char *status_text(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

bool ends_with_point_cloud(const std::string &key) {
    if (key.size() < 4) return false;
    std::string tail = key.substr(key.size() - 4);
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".las" || tail == ".laz";
}

// The total size a Content-Range answer gives ("bytes 0-99/1234"); nullopt
// when it gives none.
std::optional<std::uint64_t> range_total(const std::string &contentRange) {
    const std::size_t slash = contentRange.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return tessvane::whole_number(contentRange.substr(slash + 1));
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string answer_reason(const HttpResponse &response) {
    if (!response.transportError.empty()) return response.transportError;
    std::string reason = "the server answered " + std::to_string(response.status);
    if (const char *text = status_text(response.status); *text != '\0') reason += std::string(" ") + text;
    const std::string code = element_text(response.body, "Code");
    const std::string message = element_text(response.body, "Message");
    if (!code.empty() || !message.empty())
        reason += " (" + code + (!code.empty() && !message.empty() ? ": " : "") + message + ")";
    return reason;
}

bool retryable(const HttpResponse &response) {
    if (response.stoppedBySignal || response.stoppedBySink) return false;
    if (!response.transportError.empty()) return true;
    if (response.status >= 500 || response.status == 429 || response.status == 408) return true;
    const std::string code = element_text(response.body, "Code");
    return code == "SlowDown" || code == "RequestTimeout" || code == "Throttling" || code == "RequestTimeTooSkewed";
}

ObjectStore::ObjectStore(StorageOptions options) : options_(std::move(options)) {
    if (const char *ms = std::getenv("TESSVANE_STORAGE_RETRY_MS"))
        if (const auto value = tessvane::whole_number(ms); value && *value <= 60000)
            firstDelaySeconds_ = static_cast<double>(*value) / 1000;
    s3_ = resolve_s3_settings(options_);
    signing_ = {s3_.accessKey, s3_.secretKey, s3_.sessionToken, s3_.region};
    // The CA bundle of any HTTPS, S3's or not.
    http_ = http_settings(s3_.caBundle);
}

const Signing *ObjectStore::signing_for(const ObjectUrl &url) {
    if (url.scheme != Scheme::s3) return nullptr;
    const S3Settings &settings = s3_;
    if (settings.anonymous) return nullptr;
    if (settings.accessKey.empty() || settings.secretKey.empty())
        throw refused("no S3 credentials were found (AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or profile \"" +
                      settings.profile + "\" of the shared credentials file); --no-sign-request reads public buckets");
    return &signing_;
}

std::string ObjectStore::s3_url(const std::string &bucket, const std::string &key, const std::string &query) {
    const S3Settings &settings = s3_;
    const std::string path = percent_encoded(key, true);
    std::string base;
    if (!settings.endpoint.empty()) {
        // A custom endpoint: path-style, as the servers that stand in for S3 want.
        base = settings.endpoint + "/" + bucket + "/" + path;
    } else if (bucket.find('.') == std::string::npos) {
        base = "https://" + bucket + ".s3." + settings.region + ".amazonaws.com/" + path;
    } else {
        // Dotted names do not fit the wildcard certificate of virtual hosts.
        base = "https://s3." + settings.region + ".amazonaws.com/" + bucket + "/" + path;
    }
    return query.empty() ? base : base + "?" + query;
}

std::string ObjectStore::address(const ObjectUrl &url, const std::string &query) {
    return url.scheme == Scheme::s3 ? s3_url(url.bucket, url.key, query) : url.url;
}

HttpResponse ObjectStore::perform_retried(const ObjectUrl &url, const HttpRequest &request) {
    const Signing *signing = signing_for(url);
    thread_local std::minstd_rand jitter(std::random_device{}());
    double delay = firstDelaySeconds_;
    for (int attempt = 1;; ++attempt) {
        HttpResponse response = perform(request, http_, signing);
        if (response.stoppedBySignal) throw failed("stopped by an ending signal");
        if (!retryable(response) || attempt == attempts_) return response;
        sleep_seconds(delay * (0.5 + std::uniform_real_distribution<double>(0, 1)(jitter)));
        delay = std::min(delay * 2, 20.0);
    }
}

std::optional<ObjectVersion> ObjectStore::find(const ObjectUrl &url) {
    HttpRequest request;
    request.url = address(url);
    if (url.scheme != Scheme::s3) {
        // A read of the first byte, not HEAD: a URL signed for reading (a
        // presigned S3 URL) answers GET only. The size comes with the range.
        request.headers.push_back("Range: bytes=0-0");
        request.sink = [](const char *, std::size_t) { return false; };  // one byte, or the first piece of all
    } else {
        request.method = "HEAD";
    }
    HttpResponse response = perform_retried(url, request);
    if (url.scheme != Scheme::s3 && response.stoppedBySink) response.transportError.clear();
    if (url.scheme != Scheme::s3 && response.status == 206) {
        const auto total = range_total(response.header("content-range"));
        if (!total) throw refused("the server gives no size for it");
        response.headers["content-length"] = std::to_string(*total);
    }
    if (response.status == 404 && response.transportError.empty()) return std::nullopt;
    if (!response.ok() && response.transportError.empty() && response.status < 500) {
        // An answer to HEAD has no body: the reason is asked for by a read
        // of one byte, whose answer carries it.
        HttpRequest probe;
        probe.url = request.url;
        probe.headers.push_back("Range: bytes=0-0");
        HttpResponse told = perform(probe, http_, signing_for(url));
        if (told.status == response.status) throw refused("cannot reach it: " + answer_reason(told));
    }
    if (!response.ok()) {
        const std::string reason = "cannot reach it: " + answer_reason(response);
        throw response.transportError.empty() && response.status < 500 ? refused(reason) : failed(reason);
    }
    ObjectVersion version;
    const auto length = tessvane::whole_number(response.header("content-length"));
    if (!length) throw refused("the server gives no size for it");
    version.size = *length;
    version.etag = response.header("etag");
    // A weak ETag never matches If-Match: the size alone then pins the version.
    if (version.etag.rfind("W/", 0) == 0) version.etag.clear();
    return version;
}

ObjectVersion ObjectStore::stat(const ObjectUrl &url) {
    const std::optional<ObjectVersion> version = find(url);
    if (!version) throw refused("cannot open it: the server answered 404 Not Found");
    return *version;
}

void ObjectStore::read(const ObjectUrl &url, const ObjectVersion &version, std::uint64_t offset, std::uint8_t *buffer,
                       std::size_t n) {
    const Signing *signing = signing_for(url);
    thread_local std::minstd_rand jitter(std::random_device{}());
    std::size_t done = 0;
    double delay = firstDelaySeconds_;
    for (int attempt = 1; done < n; ++attempt) {
        HttpRequest request;
        request.url = address(url);
        const std::uint64_t from = offset + done, to = offset + n - 1;
        request.headers.push_back("Range: bytes=" + std::to_string(from) + "-" + std::to_string(to));
        if (!version.etag.empty()) request.headers.push_back("If-Match: " + version.etag);
        bool wrongAnswer = false;
        request.sink = [&](const char *data, std::size_t size) {
            if (size > n - done) {
                wrongAnswer = true;  // more than was asked for
                return false;
            }
            std::memcpy(buffer + done, data, size);
            done += size;
            return true;
        };
        const std::size_t doneBefore = done;
        const HttpResponse response = perform(request, http_, signing);
        if (response.stoppedBySignal) throw failed("stopped by an ending signal");
        if (response.status == 412)
            throw refused("the object changed while it was read (its ETag is no longer " + version.etag + ")");
        if (response.ok() || (response.stoppedBySink && !wrongAnswer)) {
            if (response.status != 206 && from != 0)
                throw refused("the server does not answer ranged reads (it answered " +
                              std::to_string(response.status) + " to one)");
            const auto total = range_total(response.header("content-range"));
            if (response.status == 206 && total && *total != version.size)
                throw refused("the object changed while it was read (its size is no longer " +
                              std::to_string(version.size) + ")");
            if (response.status == 200) return;  // the whole object from 0: as much as was asked
            if (done == n) return;
        }
        if (wrongAnswer) throw refused("the server answered a ranged read with more bytes than were asked for");
        if (done > doneBefore) attempt = 0;  // progress: the count starts again
        if (response.transportError.empty() && !retryable(response) && !response.ok())
            throw response.status < 500 ? refused("cannot read it: " + answer_reason(response))
                                        : failed("cannot read it: " + answer_reason(response));
        if (attempt >= attempts_) throw failed("reading it failed: " + answer_reason(response));
        if (done == doneBefore) {
            sleep_seconds(delay * (0.5 + std::uniform_real_distribution<double>(0, 1)(jitter)));
            delay = std::min(delay * 2, 20.0);
        }
    }
}

std::vector<std::string> ObjectStore::list_point_clouds(const ObjectUrl &prefix) {
    std::vector<std::string> names;
    std::string token;
    do {
        // SigV4 wants the query's parameters in order, each encoded.
        std::string query;
        if (!token.empty()) query += "continuation-token=" + percent_encoded(token, false) + "&";
        query += "list-type=2&prefix=" + percent_encoded(prefix.key, false);
        HttpRequest request;
        request.url = s3_url(prefix.bucket, "", query);
        const HttpResponse response = perform_retried(prefix, request);
        if (!response.ok()) throw refused("cannot list s3://" + prefix.bucket + "/" + prefix.key + ": " + answer_reason(response));
        for (const std::string &key : element_texts(response.body, "Key"))
            if (ends_with_point_cloud(key)) names.push_back("s3://" + prefix.bucket + "/" + key);
        token = element_text(response.body, "IsTruncated") == "true" ? element_text(response.body, "NextContinuationToken")
                                                                     : "";
    } while (!token.empty());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ObjectStore::begin_upload(const ObjectUrl &url) {
    HttpRequest request;
    request.method = "POST";
    request.url = address(url, "uploads=");
    // Not cut short by an ending signal: an upload begun unbeknown could
    // not be aborted.
    request.stopOnEndingSignal = false;
    const HttpResponse response = perform_retried(url, request);
    if (!response.ok()) throw refused("cannot begin the upload: " + answer_reason(response));
    const std::string id = element_text(response.body, "UploadId");
    if (id.empty()) throw failed("the server began an upload without naming it");
    return id;
}

std::string ObjectStore::upload_part(const ObjectUrl &url, const std::string &uploadId, int part,
                                     const std::uint8_t *bytes, std::size_t n) {
    HttpRequest request;
    request.method = "PUT";
    request.url = address(url, "partNumber=" + std::to_string(part) + "&uploadId=" + percent_encoded(uploadId, false));
    request.body = bytes;
    request.bodySize = n;
    const HttpResponse response = perform_retried(url, request);
    if (!response.ok())
        throw (response.transportError.empty() && response.status < 500 ? refused : failed)(
            "uploading part " + std::to_string(part) + " failed: " + answer_reason(response));
    const std::string etag = response.header("etag");
    if (etag.empty()) throw failed("the server stored a part without naming it");
    return etag;
}

void ObjectStore::complete_upload(const ObjectUrl &url, const std::string &uploadId,
                                  const std::vector<std::string> &etags) {
    const std::string body = complete_upload_body(etags);
    HttpRequest request;
    request.method = "POST";
    request.url = address(url, "uploadId=" + percent_encoded(uploadId, false));
    // Once asked for, completing is let finish: the object is then whole.
    request.stopOnEndingSignal = false;
    request.body = reinterpret_cast<const std::uint8_t *>(body.data());
    request.bodySize = body.size();
    const HttpResponse response = perform_retried(url, request);
    // S3 may answer 200 and an error in the body when completing fails late.
    if (!response.ok() || element_text(response.body, "Code") != "")
        throw failed("completing the upload failed: " + answer_reason(response));
}

bool ObjectStore::abort_upload(const ObjectUrl &url, const std::string &uploadId) noexcept {
    try {
        HttpRequest request;
        request.method = "DELETE";
        request.url = address(url, "uploadId=" + percent_encoded(uploadId, false));
        request.stopOnEndingSignal = false;
        const Signing *signing = signing_for(url);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const HttpResponse response = perform(request, http_, signing);
            if (response.ok() || response.status == 404) return true;
            if (!retryable(response)) return false;
            sleep_seconds(firstDelaySeconds_ * attempt);
        }
    } catch (...) {
    }
    return false;
}

}  // namespace tessvane::storage
