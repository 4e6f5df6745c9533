/*
 * Parses and sorts storage names. Scheme tests ignore the case of the name. An s3 name is split
 * into a bucket and a key, and its bucket is checked; an http(s) name is kept whole once its
 * authority is checked. The other helpers work on names as text: whether one names an S3 prefix,
 * what its last segment is, and its SigV4 percent-encoding.
 */
#include "storage/object_url.h"

#include <cctype>

namespace tessvane::storage {

namespace {

bool starts_with_scheme(std::string_view name, std::string_view scheme) {
    if (name.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != scheme[i]) return false;
    return true;
}

// A bucket name S3 accepts: 3 to 63 of a-z 0-9 . -, starting and ending
// with a letter or digit.
bool valid_bucket(std::string_view bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (const char c : bucket)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
              c == '-'))
            return false;
    return std::isalnum(static_cast<unsigned char>(bucket.front())) &&
           std::isalnum(static_cast<unsigned char>(bucket.back()));
}

}  // namespace

bool is_remote(std::string_view name) {
    return starts_with_scheme(name, "s3://") || starts_with_scheme(name, "https://") ||
           starts_with_scheme(name, "http://");
}

std::optional<ObjectUrl> parse_object_url(const std::string &name, std::string &problem) {
    ObjectUrl url;
    if (starts_with_scheme(name, "s3://")) {
        const std::string rest = name.substr(5);
        const std::size_t slash = rest.find('/');
        url.bucket = rest.substr(0, slash);
        url.key = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (url.bucket.find('@') != std::string::npos) {
            problem = "an S3 name carries no credentials: give them in the environment or the shared credentials file";
            return std::nullopt;
        }
        if (!valid_bucket(url.bucket)) {
            problem = "\"" + url.bucket + "\" is not an S3 bucket name";
            return std::nullopt;
        }
        return url;
    }
    const bool https = starts_with_scheme(name, "https://");
    if (!https && !starts_with_scheme(name, "http://")) {
        problem = "not an s3://, https:// or http:// name";
        return std::nullopt;
    }
    url.scheme = https ? Scheme::https : Scheme::http;
    const std::size_t hostStart = https ? 8 : 7;
    // With no '/', '?' or '#' after the host, hostEnd is npos and the authority runs to the end of
    // the name.
    const std::size_t hostEnd = name.find_first_of("/?#", hostStart);
    const std::string authority = name.substr(hostStart, hostEnd - hostStart);
    if (authority.find('@') != std::string::npos) {
        problem = "the URL carries credentials, which are not taken in a name: it is refused";
        return std::nullopt;
    }
    if (authority.empty()) {
        problem = "the URL names no host";
        return std::nullopt;
    }
    url.url = name;
    return url;
}

bool names_prefix(std::string_view name) {
    if (!starts_with_scheme(name, "s3://")) return false;
    const std::string_view rest = name.substr(5);
    return rest.find('/') == std::string_view::npos || rest.back() == '/';
}

std::string object_base_name(std::string_view name) {
    std::string_view path = name;
    if (const std::size_t cut = path.find_first_of("?#", path.find("://") == std::string_view::npos ? 0 : path.find("://") + 3);
        cut != std::string_view::npos)
        path = path.substr(0, cut);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string percent_encoded(std::string_view text, bool keepSlashes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: "a b/c" gives "a%20b%2Fc", or "a%20b/c" with keepSlashes.
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlashes && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

}  // namespace tessvane::storage
