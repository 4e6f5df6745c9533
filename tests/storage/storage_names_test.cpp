// Which names are objects in storage, what they name, and which are refused
// before any request (credentials in a name never reach a message).
#include "storage/object_url.h"

#include <gtest/gtest.h>

namespace {

using tessvane::storage::Scheme;

struct NameCase {
    const char *name;
    bool usable;
    Scheme scheme;
    const char *bucket;
    const char *key;
    bool prefix;
};

TEST(ObjectNames, AreParsedOrRefusedBeforeAnyRequest) {
    const NameCase cases[] = {
        {"s3://survey-2024/tiles/a.laz", true, Scheme::s3, "survey-2024", "tiles/a.laz", false},
        {"S3://survey/tiles/", true, Scheme::s3, "survey", "tiles/", true},
        {"s3://survey", true, Scheme::s3, "survey", "", true},
        {"s3://survey/", true, Scheme::s3, "survey", "", true},
        {"s3://my.dotted.bucket/k", true, Scheme::s3, "my.dotted.bucket", "k", false},
        {"https://data.example.org/block 7/tile.laz", true, Scheme::https, "", "", false},
        {"HTTP://127.0.0.1:8080/x.las", true, Scheme::http, "", "", false},
        {"s3://Upper/k", false, Scheme::s3, "", "", false},
        {"s3://ab/k", false, Scheme::s3, "", "", false},
        {"s3://-bucket/k", false, Scheme::s3, "", "", false},
        {"s3://key:secret@bucket/k", false, Scheme::s3, "", "", false},
        {"https://user:password@data.example.org/tile.laz", false, Scheme::https, "", "", false},
        {"https://token@data.example.org/tile.laz", false, Scheme::https, "", "", false},
        {"https:///tile.laz", false, Scheme::https, "", "", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(tessvane::storage::is_remote(c.name));
        std::string problem;
        const auto url = tessvane::storage::parse_object_url(c.name, problem);
        ASSERT_EQ(url.has_value(), c.usable) << problem;
        if (!c.usable) {
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(problem.find("secret"), std::string::npos);
            EXPECT_EQ(problem.find("password"), std::string::npos);
            continue;
        }
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->bucket, c.bucket);
        EXPECT_EQ(url->key, c.key);
        EXPECT_EQ(tessvane::storage::names_prefix(c.name), c.prefix);
    }
}

TEST(ObjectNames, LocalPathsAreNotObjects) {
    for (const char *path : {"tile.laz", "/data/s3/tile.laz", "./s3://odd", "s3:/x", "ftp://host/x.las"})
        EXPECT_FALSE(tessvane::storage::is_remote(path)) << path;
}

TEST(ObjectNames, BaseNamesAndEncodingFollowS3sRules) {
    EXPECT_EQ(tessvane::storage::object_base_name("s3://b/tiles/a.copc.laz"), "a.copc.laz");
    EXPECT_EQ(tessvane::storage::object_base_name("https://h/x/tile.las?version=2#top"), "tile.las");
    EXPECT_EQ(tessvane::storage::percent_encoded("tiles/block 7/ä+b~c.laz", true), "tiles/block%207/%C3%A4%2Bb~c.laz");
    EXPECT_EQ(tessvane::storage::percent_encoded("a/b=c&d", false), "a%2Fb%3Dc%26d");
}

}  // namespace
