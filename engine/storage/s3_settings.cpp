/*
 * Resolves S3 settings by layering their sources: command options, then environment variables,
 * then the profile's sections of the shared credentials and config files, and last fixed defaults.
 * A small INI reader turns each file into a map of keys. The environment and the file reading come
 * in as functions, so the three-argument resolve_s3_settings can be given fixed values, while the
 * one-argument form wires them to getenv and the file system.
 */
#include "storage/s3_settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tessvane::storage {

namespace {

using Section = std::map<std::string, std::string>;

std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    // Example: "  key = v \r" gives "key = v"; a line of blanks gives "".
    return text.substr(first, last - first + 1);
}

// The keys of section `wanted` of an INI file ("[name]" headers, "key =
// value" lines, "#" and ";" comments); empty when it has no such section.
Section section_of(const std::string &text, const std::string &wanted) {
    Section section;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            // A later header with the same name turns reading back on, so repeated sections merge;
            // any other header turns it off.
            inside = trimmed(line.substr(1, line.size() - 2)) == wanted;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inside || equals == std::string::npos) continue;
        // emplace keeps the first value of a key that appears twice.
        section.emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return section;
}

std::string value_of(const Section &section, const char *key) {
    const auto found = section.find(key);
    return found == section.end() ? "" : found->second;
}

// A variable set to an empty string counts as unset, and the next name is tried.
std::string first_set(const Environment &environment, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (const auto value = environment(name); value && !value->empty()) return *value;
    return "";
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string ca_bundle_from(const Environment &environment) {
    return first_set(environment, {"AWS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"});
}

S3Settings resolve_s3_settings(const StorageOptions &options, const Environment &environment,
                               const FileReader &readFile) {
    S3Settings settings;
    settings.anonymous = options.noSignRequest;
    settings.profile = !options.profile.empty() ? options.profile : first_set(environment, {"AWS_PROFILE"});
    // The order is --profile, then AWS_PROFILE, then "default".
    if (settings.profile.empty()) settings.profile = "default";
    const std::string home = first_set(environment, {"HOME"});
    std::string credentialsFile = first_set(environment, {"AWS_SHARED_CREDENTIALS_FILE"});
    // When neither the variable nor HOME is set, no file is read and its sections stay empty.
    if (credentialsFile.empty() && !home.empty()) credentialsFile = home + "/.aws/credentials";
    std::string configFile = first_set(environment, {"AWS_CONFIG_FILE"});
    if (configFile.empty() && !home.empty()) configFile = home + "/.aws/config";
    // A file that cannot be read counts as empty text, which gives empty sections.
    const std::string credentialsText = credentialsFile.empty() ? "" : readFile(credentialsFile).value_or("");
    const std::string configText = configFile.empty() ? "" : readFile(configFile).value_or("");
    const Section credentials = section_of(credentialsText, settings.profile);
    // The config file names profiles "[profile NAME]", but for the default.
    const Section config =
        section_of(configText, settings.profile == "default" ? "default" : "profile " + settings.profile);

    // Keys from the environment only when both are there, as AWS's tools take them.
    const std::string envKey = first_set(environment, {"AWS_ACCESS_KEY_ID"});
    const std::string envSecret = first_set(environment, {"AWS_SECRET_ACCESS_KEY"});
    // A profile named by an option overrides keys in the environment.
    if (!envKey.empty() && !envSecret.empty() && options.profile.empty()) {
        settings.accessKey = envKey;
        settings.secretKey = envSecret;
        settings.sessionToken = first_set(environment, {"AWS_SESSION_TOKEN"});
    } else {
        // The credentials file is tried before the config file. All three values come from one
        // section: the first that holds an access key, or the config section when neither does.
        for (const Section *from : {&credentials, &config}) {
            if (!settings.accessKey.empty()) break;
            settings.accessKey = value_of(*from, "aws_access_key_id");
            settings.secretKey = value_of(*from, "aws_secret_access_key");
            settings.sessionToken = value_of(*from, "aws_session_token");
        }
    }

    // The region comes from the environment, then the profile's config, then us-east-1.
    settings.region = first_set(environment, {"AWS_REGION", "AWS_DEFAULT_REGION"});
    if (settings.region.empty()) settings.region = value_of(config, "region");
    if (settings.region.empty()) settings.region = "us-east-1";

    settings.endpoint = options.endpoint;
    // After --s3-endpoint come the variables, then endpoint_url in the profile's config.
    if (settings.endpoint.empty()) settings.endpoint = first_set(environment, {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"});
    if (settings.endpoint.empty()) settings.endpoint = value_of(config, "endpoint_url");
    settings.endpoint = strip_trailing_slashes(settings.endpoint);

    // The variables win over ca_bundle in the config file.
    settings.caBundle = ca_bundle_from(environment);
    if (settings.caBundle.empty()) settings.caBundle = value_of(config, "ca_bundle");
    return settings;
}

S3Settings resolve_s3_settings(const StorageOptions &options) {
    const Environment environment = [](const std::string &name) -> std::optional<std::string> {
        const char *value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const FileReader readFile = [](const std::string &path) -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        // A missing or unreadable file gives nullopt, which the caller reads as empty text.
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    return resolve_s3_settings(options, environment, readFile);
}

}  // namespace tessvane::storage
