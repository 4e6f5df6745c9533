// The little of S3's XML answers this system reads: the texts of elements
// by name (no namespaces, no attributes, entities decoded), and the one
// document it writes (the parts of a multipart upload to complete).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessvane::storage {

// The decoded texts of every <name>…</name> in `xml`, in order.
std::vector<std::string> element_texts(std::string_view xml, std::string_view name);

// The first such text, empty when there is none.
std::string element_text(std::string_view xml, std::string_view name);

// `text` with the five named entities and numeric character references decoded.
std::string xml_decoded(std::string_view text);

// The body of CompleteMultipartUpload naming, from number 1 on, the pieces
// with these ETags.
std::string complete_upload_body(const std::vector<std::string> &etags);

}  // namespace tessvane::storage
