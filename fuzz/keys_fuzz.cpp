// The key decoder on any bytes a terminal may send.
//
// Checked: every answer takes between 1 byte and what is there; a partial answer waits only on bytes
// that can begin a longer key, and settled it is complete; a complete answer does not change when
// settled; the keys come out the same whether the bytes arrive at once (a paste) or one at a time
// (the prompt's reader, which decodes again after each byte and keeps a long sequence short); and
// each key is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "morv/host/keys.h"

namespace {

using morv::host::decode_status;
using morv::host::decoded;
using morv::host::key_event;
using morv::host::key_name;

// The calls into the library.
decoded decode(std::string_view bytes, bool settled) { return morv::host::decode_key(bytes, settled); }
std::size_t shorten(std::string& pending) { return morv::host::shorten_partial(pending); }

[[noreturn]] void fail(const char* what, std::string_view bytes, std::size_t at) {
  std::fprintf(stderr, "keys_fuzz: %s at byte %zu of %zu\n", what, at, bytes.size());
  std::abort();
}

bool same_key(const key_event& a, const key_event& b) {
  return a.name == b.name && a.code == b.code && a.modifiers == b.modifiers && a.chars == b.chars;
}

bool well_formed(const key_event& k) {
  switch (k.name) {
    case key_name::character: return !k.chars.empty() && k.chars.size() <= 4 && k.code == 0;
    case key_name::control: return k.chars.empty() && k.code >= 0 && k.code <= 31 && k.modifiers == 0;
    case key_name::function: return k.chars.empty() && k.code >= 1 && k.code <= 12;
    case key_name::alt: return k.chars.empty() && k.code >= 0 && k.code <= 255;
    default: return k.chars.empty();
  }
}

struct key_at {
  key_event key;
  std::size_t used;
};

// The whole buffer decoded at once: a paste, every byte already waiting.
std::vector<key_at> at_once(std::string_view bytes) {
  std::vector<key_at> keys;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::string_view rest = bytes.substr(pos);
    decoded d = decode(rest, false);
    if (d.status == decode_status::partial) {
      const auto b0 = static_cast<unsigned char>(rest[0]);
      if (b0 != 0x1b && (b0 < 0xC2 || b0 > 0xF4)) fail("partial answer for a byte that begins no sequence", bytes, pos);
      if (d.used != 0) fail("partial answer that takes bytes", bytes, pos);
      d = decode(rest, true);
      if (d.status != decode_status::complete) fail("settled answer not complete", bytes, pos);
    } else {
      const decoded settled = decode(rest, true);
      if (settled.status != decode_status::complete || settled.used != d.used || !same_key(settled.key, d.key))
        fail("complete answer changes when settled", bytes, pos);
    }
    if (d.used == 0 || d.used > rest.size()) fail("used out of range", bytes, pos);
    if (!well_formed(d.key)) fail("malformed key", bytes, pos);
    keys.push_back({d.key, d.used});
    pos += d.used;
  }
  return keys;
}

// The prompt's reader: one byte more while the answer is partial, settled when none is left. What
// it keeps of a partial key is shortened first, and stays a few dozen bytes.
std::vector<key_at> one_at_a_time(std::string_view bytes) {
  std::vector<key_at> keys;
  std::string pending;
  std::size_t dropped = 0;  // bytes of the partial key no longer kept
  std::size_t next = 0;
  while (next < bytes.size() || !pending.empty()) {
    if (pending.empty()) pending += bytes[next++];
    decoded d = decode(pending, false);
    if (d.status == decode_status::partial) {
      if (next < bytes.size()) {
        dropped += shorten(pending);
        if (pending.size() > 100) fail("a partial key kept long", bytes, next);
        pending += bytes[next++];
        continue;
      }
      d = decode(pending, true);
    }
    if (d.used == 0 || d.used > pending.size()) fail("used out of range (one at a time)", bytes, next);
    keys.push_back({d.key, dropped + d.used});
    pending.erase(0, d.used);
    dropped = 0;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<key_at> pasted = at_once(bytes);
  const std::vector<key_at> typed = one_at_a_time(bytes);
  if (pasted.size() != typed.size()) fail("a paste and typing give different numbers of keys", bytes, 0);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (pasted[i].used != typed[i].used || !same_key(pasted[i].key, typed[i].key))
      fail("a paste and typing give different keys", bytes, pos);
    pos += pasted[i].used;
  }
  return 0;
}
