// The one exception the engine throws for a file it cannot move: the codec,
// the container code, the record passes and the motion all say what is
// wrong this way. A refusal is about the file (damaged, inconsistent, not
// movable as asked); a failure is about the system (a read or write that
// failed). The commands turn it into their messages.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tessvane {

class Error : public std::exception {
public:
    enum class Kind { refused, failed };

    Error(Kind kind, std::string reason, std::string file = {})
        : kind_(kind), reason_(std::move(reason)), file_(std::move(file)) {}

    Kind kind() const noexcept { return kind_; }
    // What is wrong, as a clause about the file ("its header ...").
    const std::string &reason() const noexcept { return reason_; }
    // The file concerned, when the thrower knew it; empty otherwise.
    const std::string &file() const noexcept { return file_; }
    void set_file(std::string file) { file_ = std::move(file); }

    const char *what() const noexcept override { return reason_.c_str(); }

private:
    Kind kind_;
    std::string reason_;
    std::string file_;
};

inline Error refused(std::string reason) { return Error(Error::Kind::refused, std::move(reason)); }
inline Error failed(std::string reason) { return Error(Error::Kind::failed, std::move(reason)); }

}  // namespace tessvane
