#include "crs/crs_wkt_epoch.h"

#include "base/number_text.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

namespace tessvane::crs {

namespace {

constexpr const char *remarkLead = "Coordinate epoch: ";

// The top-level pieces of a keyword's bracket: for KEY[a,B[..],"c"] the
// offsets of a, B[..] and "c" (start, end). Quotes in WKT are doubled to
// escape them. Empty when the brackets do not balance.
struct Piece {
    std::size_t begin, end;
};
bool top_pieces(const std::string &text, std::size_t open, std::vector<Piece> &pieces, std::size_t &close) {
    int depth = 0;
    bool quoted = false;
    std::size_t start = open + 1;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') ++i;
                else quoted = false;
            }
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '[' || c == '(') ++depth;
        else if (c == ']' || c == ')') {
            if (--depth == 0) {
                pieces.push_back({start, i});
                close = i;
                return true;
            }
        } else if (c == ',' && depth == 1) {
            pieces.push_back({start, i});
            start = i + 1;
        }
    }
    return false;
}

std::string trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The keyword a piece starts with, upper-cased.
std::string keyword(const std::string &piece) {
    std::string k;
    for (char c : piece) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') break;
        k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return k;
}

// A number of WKT, where blanks may stand around it.
std::optional<double> number(const std::string &text) { return decimal_number(trim(text)); }

}  // namespace

std::string epoch_text(double epoch) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, epoch);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

WktWithEpoch split_wkt_epoch(const std::string &text) {
    WktWithEpoch out{text, std::nullopt};
    const std::string t = trim(text);
    const std::size_t open = t.find('[');
    if (open == std::string::npos) return out;
    std::vector<Piece> pieces;
    std::size_t close = 0;
    if (!top_pieces(t, open, pieces, close)) return out;
    if (keyword(t) == "COORDINATEMETADATA") {
        // COORDINATEMETADATA[<crs>] or COORDINATEMETADATA[<crs>,EPOCH[<year>]]
        if (pieces.empty() || pieces.size() > 2) return out;
        if (pieces.size() == 2) {
            const std::string epochPiece = trim(t.substr(pieces[1].begin, pieces[1].end - pieces[1].begin));
            if (keyword(epochPiece) != "EPOCH") return out;
            const std::size_t eo = epochPiece.find_first_of("[(");
            if (eo == std::string::npos || epochPiece.size() < eo + 2) return out;
            auto value = number(epochPiece.substr(eo + 1, epochPiece.size() - eo - 2));
            if (!value) return out;
            out.epoch = value;
        }
        out.crs = trim(t.substr(pieces[0].begin, pieces[0].end - pieces[0].begin));
        return out;
    }
    for (const Piece &piece : pieces) {
        const std::string p = trim(t.substr(piece.begin, piece.end - piece.begin));
        if (keyword(p) != "REMARK") continue;
        const std::size_t at = p.find(remarkLead);
        if (at == std::string::npos) continue;
        const std::size_t from = at + std::strlen(remarkLead);
        const std::size_t to = p.find('"', from);
        if (to == std::string::npos) continue;
        // The first epoch remark is the one: wkt_with_epoch() puts its own
        // in place of the first REMARK, so that it reads back as written.
        if (auto value = number(p.substr(from, to - from))) {
            out.epoch = value;
            break;
        }
    }
    return out;
}

std::string wkt_with_epoch(const std::string &crsWkt, double epoch, EpochForm form) {
    const std::string crs = trim(crsWkt);
    if (form == EpochForm::coordinateMetadata)
        return "COORDINATEMETADATA[" + crs + ",EPOCH[" + epoch_text(epoch) + "]]";
    const std::string remark = "REMARK[\"" + std::string(remarkLead) + epoch_text(epoch) + "\"]";
    std::vector<Piece> pieces;
    std::size_t close = 0;
    const std::size_t open = crs.find('[');
    if (open == std::string::npos || !top_pieces(crs, open, pieces, close)) return crs;
    // One REMARK at most, and it is the last thing of a CRS.
    for (const Piece &piece : pieces) {
        std::size_t b = piece.begin;
        while (b < piece.end && std::isspace(static_cast<unsigned char>(crs[b]))) ++b;
        if (keyword(crs.substr(b, piece.end - b)) == "REMARK")
            return crs.substr(0, b) + remark + crs.substr(piece.end);
    }
    return crs.substr(0, close) + "," + remark + crs.substr(close);
}

}  // namespace tessvane::crs
