// nlohmann json's parse on its own: the floor under the datagram pipeline,
// kept in one translation unit because the library is slow to compile.
//
// Thread contract: a pure function; safe on any thread.
#pragma once

#include <string>

namespace handcast::bench {

// Parses `text` into a document tree and frees it again, as any use of the
// parser must; false when the text is not one JSON document.
bool ParseJson(const std::string& text);

}  // namespace handcast::bench
