// Objects in S3 buckets and behind HTTPS: their size and version, ranged
// reads of one version, listings of a prefix, and multipart uploads. Every
// request is retried with backoff when the connection fails, times out or
// the server answers 5xx or asks to slow down; an answer 4xx refuses the
// file with the server's reason. One store serves a whole run, from any
// number of threads.
#pragma once

#include "storage/http_call.h"
#include "storage/object_url.h"
#include "storage/s3_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::storage {

// One version of an object: reads of it are refused once it changed.
struct ObjectVersion {
    std::uint64_t size = 0;
    std::string etag;  // empty when the server gives none
};

class ObjectStore {
public:
    explicit ObjectStore(StorageOptions options);

    // The object's size and version (HEAD); nullopt when there is none.
    // Throws Error for other answers.
    std::optional<ObjectVersion> find(const ObjectUrl &url);
    // The same, refusing a missing object.
    ObjectVersion stat(const ObjectUrl &url);

    // Fills buffer with bytes [offset, offset + n) of that version (n > 0,
    // within the object), resuming a read cut short where it stopped.
    void read(const ObjectUrl &url, const ObjectVersion &version, std::uint64_t offset, std::uint8_t *buffer,
              std::size_t n);

    // The names (s3://BUCKET/KEY) of the objects under an S3 prefix whose
    // keys end in .las or .laz, in key order.
    std::vector<std::string> list_point_clouds(const ObjectUrl &prefix);

    // Multipart upload: begun, its numbered pieces sent from number 1 on
    // (each gives its ETag), then completed, or aborted so that no piece
    // stays stored.
    std::string begin_upload(const ObjectUrl &url);
    std::string upload_part(const ObjectUrl &url, const std::string &uploadId, int part, const std::uint8_t *bytes,
                            std::size_t n);
    void complete_upload(const ObjectUrl &url, const std::string &uploadId, const std::vector<std::string> &etags);
    // Best effort, never stopped by an ending signal; false when the server
    // did not confirm.
    bool abort_upload(const ObjectUrl &url, const std::string &uploadId) noexcept;

private:
    std::string s3_url(const std::string &bucket, const std::string &key, const std::string &query);
    std::string address(const ObjectUrl &url, const std::string &query = "");
    const Signing *signing_for(const ObjectUrl &url);
    // Performs the request built by `build` until an answer that is not to
    // be retried, or the attempts are spent.
    HttpResponse perform_retried(const ObjectUrl &url, const HttpRequest &request);

    StorageOptions options_;
    S3Settings s3_;  // found once, when the store is made
    Signing signing_;
    HttpSettings http_;
    int attempts_ = 6;
    double firstDelaySeconds_ = 0.2;
};

// The reason an answer gives, for a message: "the server answered 404 Not
// Found (NoSuchKey: The specified key does not exist.)", or the transport's.
std::string answer_reason(const HttpResponse &response);

// True when the answer is worth another try: no answer, a timeout, 5xx,
// 429 or S3's throttling codes.
bool retryable(const HttpResponse &response);

}  // namespace tessvane::storage
