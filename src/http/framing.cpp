#include "http/framing.hpp"

namespace vandrel::http {

Framing DecideFraming(const FramingFacts& facts) {
    Framing f;
    f.close = facts.close;
    f.bodyAllowed = !(facts.status < 200 || facts.status == 204 || facts.status == 304);
    if (f.bodyAllowed) {
        if (facts.flushed) {
            f.dropContentLength = true;
            if (facts.version == 11) {
                f.body = BodyFraming::chunked;
                f.chunkedField = true;
            } else {
                f.body = BodyFraming::untilClose;
                f.close = true;
            }
        } else {
            f.body = BodyFraming::length;
            // HEAD states what GET would, so its head is GET's: a handler
            // that leaves its body out for HEAD states the length itself.
            if (!facts.lengthStated) f.contentLength = facts.length;
        }
    }
    // The head states the framing; a HEAD answer then sends nothing after it.
    if (facts.head) f.body = BodyFraming::none;
    if (f.close && facts.version == 11) f.connection = "close";
    if (!f.close && facts.version == 10) f.connection = "keep-alive";
    return f;
}

}  // namespace vandrel::http
