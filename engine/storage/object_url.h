// Names of objects in storage: s3://BUCKET/KEY (a KEY ending in "/", or
// none, names a prefix: a folder), https://… and http://…. Everything else
// is a local path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessvane::storage {

enum class Scheme { s3, http, https };

struct ObjectUrl {
    Scheme scheme = Scheme::s3;
    std::string bucket;  // s3: the bucket
    std::string key;     // s3: the key, or a prefix ending in "/" (or empty)
    std::string url;     // http(s): the URL as given
};

// True when `name` names an object in storage rather than a local path.
bool is_remote(std::string_view name);

// The object `name` names; nullopt with `problem` set when it is not a name
// this system can use (a URL carrying credentials among them: those are
// given by the environment, never in a name that reaches messages and the
// process list).
std::optional<ObjectUrl> parse_object_url(const std::string &name, std::string &problem);

// True when `name` names a prefix of an S3 bucket, a folder of objects.
bool names_prefix(std::string_view name);

// The last part of an object's name, as base_name gives a path's.
std::string object_base_name(std::string_view name);

// Bytes of a key or query value percent-encoded as SigV4 asks: all but
// A-Z a-z 0-9 - _ . ~, and "/" too unless `keepSlashes`.
std::string percent_encoded(std::string_view text, bool keepSlashes);

}  // namespace tessvane::storage
