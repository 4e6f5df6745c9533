// What is read from S3's answers (listings, upload names, errors), what is
// retried, and the shape of multipart uploads.
#include "storage/object_store.h"
#include "storage/object_upload.h"
#include "storage/s3_xml.h"

#include <gtest/gtest.h>

namespace {

using tessvane::storage::HttpResponse;

TEST(S3Answers, ElementsAreReadWithTheirEntitiesDecoded) {
    const std::string listing =
        "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
        "<Contents><Key>tiles/a&amp;b.laz</Key></Contents><Contents><Key>tiles/&#233;t&#xE9; 1.las</Key></Contents>"
        "<NextContinuationToken>1/abc==</NextContinuationToken></ListBucketResult>";
    EXPECT_EQ(tessvane::storage::element_texts(listing, "Key"),
              (std::vector<std::string>{"tiles/a&b.laz", "tiles/\xC3\xA9t\xC3\xA9 1.las"}));
    EXPECT_EQ(tessvane::storage::element_text(listing, "IsTruncated"), "true");
    EXPECT_EQ(tessvane::storage::element_text(listing, "NextContinuationToken"), "1/abc==");
    EXPECT_EQ(tessvane::storage::element_text(listing, "Missing"), "");
    EXPECT_EQ(tessvane::storage::complete_upload_body({"\"e1\"", "\"e2\""}),
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part></CompleteMultipartUpload>");
}

struct AnswerCase {
    const char *name;
    long status;
    const char *body;
    const char *transportError;
    bool retried;
    const char *reason;
};

TEST(S3Answers, FaultsOfTheWayAreRetriedAndRefusalsAreNot) {
    const AnswerCase cases[] = {
        {"a dropped connection", 0, "", "Recv failure: Connection reset by peer", true,
         "Recv failure: Connection reset by peer"},
        {"slow down", 503, "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>", "",
         true, "the server answered 503 Service Unavailable (SlowDown: Please reduce your request rate.)"},
        {"a server error", 500, "", "", true, "the server answered 500 Internal Server Error"},
        {"too many requests", 429, "", "", true, "the server answered 429 Too Many Requests"},
        {"a request timeout as 400", 400, "<Error><Code>RequestTimeout</Code></Error>", "", true,
         "the server answered 400 Bad Request (RequestTimeout)"},
        {"no such key", 404, "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>",
         "", false, "the server answered 404 Not Found (NoSuchKey: The specified key does not exist.)"},
        {"a wrong signature", 403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "", false,
         "the server answered 403 Forbidden (SignatureDoesNotMatch)"},
        {"access denied", 403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", "", false,
         "the server answered 403 Forbidden (AccessDenied: Access Denied)"},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        response.transportError = c.transportError;
        EXPECT_EQ(tessvane::storage::retryable(response), c.retried);
        EXPECT_EQ(tessvane::storage::answer_reason(response), c.reason);
    }
}

TEST(S3Answers, PartsAreEightMibUntilTenThousandWouldNotHoldTheObject) {
    constexpr std::uint64_t mib = 1 << 20;
    EXPECT_EQ(tessvane::storage::part_bytes_for(0), 8 * mib);
    EXPECT_EQ(tessvane::storage::part_bytes_for(80000 * mib), 8 * mib);
    EXPECT_EQ(tessvane::storage::part_bytes_for(80000 * mib + 1), 9 * mib);
    const std::uint64_t huge = 5'000'000 * mib;  // about 4.8 TiB
    const std::uint64_t part = tessvane::storage::part_bytes_for(huge);
    EXPECT_EQ(part % mib, 0u);
    EXPECT_LE((huge + part - 1) / part, 10000u);
}

}  // namespace
