/*
 * Handles the little XML that S3 exchanges without a parser. element_texts finds each
 * <name>…</name> by plain text search and decodes its entities, and element_text takes the first
 * of them. complete_upload_body builds the CompleteMultipartUpload request from ETags given in
 * part order.
 */
#include "storage/s3_xml.h"

#include <cstdlib>

namespace tessvane::storage {

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; a value at or above 0x110000 appends nothing.
// Example: 0xE9 gives 0xC3 0xA9.
void append_utf8(std::string &out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Escapes & < > and the double quote; an apostrophe passes through unchanged.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string xml_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) {
            // An '&' with no ';' after it is copied together with the rest of the text.
            out += text.substr(i);
            break;
        }
        const std::string entity(text.substr(i + 1, end - i - 1));
        // Known names decode to their character, and "&#233;" or "&#xE9;" decode to that code
        // point in UTF-8. Any other entity is copied as written, ampersand and semicolon included.
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#')
            append_utf8(out, entity[1] == 'x' || entity[1] == 'X' ? std::strtoul(entity.c_str() + 2, nullptr, 16)
                                                                  : std::strtoul(entity.c_str() + 1, nullptr, 10));
        else out += text.substr(i, end - i + 1);
        i = end;
    }
    return out;
}

std::vector<std::string> element_texts(std::string_view xml, std::string_view name) {
    std::vector<std::string> texts;
    std::string open(1, '<'), close("</");
    // Only a bare <name> matches: a start tag that carries attributes is not found.
    open.append(name).push_back('>');
    close.append(name).push_back('>');
    for (std::size_t at = 0; (at = xml.find(open, at)) != std::string_view::npos;) {
        const std::size_t start = at + open.size();
        const std::size_t end = xml.find(close, start);
        if (end == std::string_view::npos) break;
        texts.push_back(xml_decoded(xml.substr(start, end - start)));
        // The search resumes after the closing tag, so matches never overlap.
        at = end + close.size();
    }
    return texts;
}

std::string element_text(std::string_view xml, std::string_view name) {
    std::vector<std::string> texts = element_texts(xml, name);
    // The result is empty both when the element is missing and when it is empty.
    return texts.empty() ? "" : texts.front();
}

std::string complete_upload_body(const std::vector<std::string> &etags) {
    // Part numbers come from each ETag's index, counting from 1, so etags[0] must belong to part
    // 1.
    std::string body = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i)
        body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + xml_escaped(etags[i]) +
                "</ETag></Part>";
    return body + "</CompleteMultipartUpload>";
}

}  // namespace tessvane::storage
