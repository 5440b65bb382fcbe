// Socket-level calls the engine makes itself: zero-copy sending of file
// regions, and where a connection's packets arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace vandrel::platform {

// Copies up to `count` bytes from `in_fd` at `*offset` to the socket `out_fd`
// without a user-space copy where the host can; advances `*offset`. Returns the
// bytes sent, or -1 with `ec` set (std::errc::resource_unavailable_try_again
// when the socket is full; std::errc::function_not_supported when the host has
// no zero-copy path for this pair, and the caller must read and write).
std::int64_t SendFile(int outFd, int inFd, std::uint64_t* offset, std::size_t count, std::error_code& ec);
// Starts sending `count` bytes of the file `fileFd` from `offset` to the
// socket `socketHandle` as an overlapped operation, on hosts that have one
// (Windows). `overlapped` is the host's OVERLAPPED of an operation the caller's
// event loop owns; on success the operation is pending (or already done) and
// completes through that loop, with the bytes sent. On failure nothing is
// pending and the caller completes the operation itself;
// std::errc::function_not_supported means the caller must read and write.
// Elsewhere it always fails with function_not_supported.
std::error_code StartTransmitFile(int socketHandle, int fileFd, std::uint64_t offset, std::uint32_t count, void* overlapped);
// The portable meaning of the host's code for a failed overlapped send (a
// peer's reset arrives there under another name); empty when it has none.
std::error_code PortableSendError(int hostCode);
// Sends bytes that will be followed by more (lets the host coalesce them with
// the file that follows). Returns bytes sent or -1 with `ec` set.
std::int64_t SendMore(int outFd, const void* data, std::size_t size, std::error_code& ec);
// Holds back partial segments while set, so a header and the file after it
// leave in full-sized segments; clearing it sends what is held.
void SetCork(int socketFd, bool on);
// The processor that handled the socket's most recent incoming packet, or -1
// where the host does not tell.
int IncomingCpu(int socketFd);
// A write to a closed connection must be an error, not a signal that ends the process.
void IgnoreBrokenPipeSignal();

}  // namespace vandrel::platform
