// An answer as a value: what a handler chain describes (status, header
// fields, body pieces) before the engine frames and sends it. Nothing here
// knows the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "platform/handles.hpp"

namespace vandrel::http {

// A source of body bytes that is neither in memory nor in a file descriptor
// (an embedded asset, say). Read() returns the bytes read and 0 at the end;
// on failure it returns 0 with `ec` set. It never throws.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::size_t Read(char* buf, std::size_t n, std::error_code& ec) = 0;
    // True when Read never waits for a device (the bytes are in memory): the
    // engine reads it on its event loop, any other stream on a worker.
    virtual bool InMemory() const { return false; }
};

// A region of an open file, sent with the kernel's zero-copy path where it can.
// `owner` keeps the file open until the engine has sent the region.
struct FilePiece {
    platform::NativeFile file{};
    std::shared_ptr<void> owner;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct StreamPiece {
    std::shared_ptr<ByteStream> stream;
    std::uint64_t length = 0;
};

// One piece of an answer body; the engine sends the pieces in order, and
// every kind goes in both framings (with a stated length and chunked).
using Piece = std::variant<std::string, FilePiece, StreamPiece>;

std::uint64_t PieceLength(const Piece& p);

class Answer {
public:
    using Field = std::pair<std::string, std::string>;
    using FieldList = boost::container::small_vector<Field, 8>;
    using PieceList = boost::container::small_vector<Piece, 2>;

    int Status() const { return status_; }  // 200 until set
    void SetStatus(int code) { status_ = code; }

    // Replaces every field of that name (names compare case-insensitively).
    void SetHeader(std::string_view name, std::string value);
    void RemoveHeader(std::string_view name);
    std::optional<std::string_view> Header(std::string_view name) const;
    // In the order they were set; the engine adds its own (Date, the
    // framing's) only when it serialises.
    const FieldList& Fields() const { return fields_; }

    // Appends to the body. Text written in several calls stays one piece; an
    // empty piece is not kept, but still counts as written.
    void Write(std::string_view bytes);
    void WritePiece(Piece piece);
    const PieceList& Pieces() const { return pieces_; }
    std::uint64_t Length() const;  // of all pieces

    // The body goes without a stated length: chunked to HTTP/1.1 clients, and
    // to HTTP/1.0 clients ended by closing the connection. Nothing is sent
    // before the handler chain returns either way.
    void SetUnsized() { unsized_ = written_ = true; }
    bool Unsized() const { return unsized_; }
    // A body was written or the answer made unsized: the handler has begun
    // its answer, and a failure after this point keeps it.
    bool Written() const { return written_; }

    // Back to a fresh 200 with no fields and no body.
    void Reset() { *this = Answer(); }

private:
    int status_ = 200;
    FieldList fields_;
    PieceList pieces_;
    bool written_ = false;
    bool unsized_ = false;
};

}  // namespace vandrel::http
