// The bracketed paste part of KeyDecoder: the text between the paste markers
// and what it becomes.
#include <algorithm>
#include <string>
#include <string_view>

#include "screen/terminal/key_decoder.h"
#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

std::string PastedText(std::string_view bytes, bool latin1) {
  std::string out;
  Utf8Reader utf8;
  bool after_cr = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    char32_t c = b;
    if (!latin1) {
      const Utf8Reader::Step step = utf8.Take(b);
      if (step == Utf8Reader::Step::kAgain) {
        --i;  // the byte starts what follows
        continue;
      }
      if (step != Utf8Reader::Step::kChar) continue;
      c = utf8.Char();
    } else if (b >= 0x80 && b < 0xA0) {
      continue;  // C1 controls
    }
    const bool line_feed_of_cr_lf = after_cr && c == '\n';
    after_cr = c == '\r';
    if (line_feed_of_cr_lf) continue;
    if (c == '\r' || c == '\n') {
      out.push_back('\n');
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (const int code = CharacterCode(c); code >= 32 && code <= 255) {
      out.push_back(static_cast<char>(code));
    }
  }
  return out;
}

// Inside a paste every byte is text until the end marker; the bytes that
// may begin the marker are held back until it is complete or broken off.
int KeyDecoder::PasteByte(uint8_t b) {
  if (b == static_cast<uint8_t>(kPasteEnd[end_matched_])) {
    if (++end_matched_ < kPasteEnd.size()) return 0;
    end_matched_ = 0;
    return FinishPaste();
  }
  KeepPasted(kPasteEnd.substr(0, end_matched_));
  end_matched_ = 0;
  if (b == static_cast<uint8_t>(kPasteEnd[0])) {
    end_matched_ = 1;
  } else {
    KeepPasted(std::string_view(reinterpret_cast<const char*>(&b), 1));
  }
  return 0;
}

void KeyDecoder::KeepPasted(std::string_view bytes) {
  const std::size_t room = kMaxPasteBytes - paste_bytes_.size();
  paste_bytes_.append(bytes.substr(0, std::min(room, bytes.size())));
}

int KeyDecoder::FinishPaste() {
  KeepPasted(kPasteEnd.substr(0, end_matched_));
  end_matched_ = 0;
  state_ = State::kGround;
  pasted_ = PastedText(paste_bytes_);
  paste_bytes_.clear();
  return key::kPasted;
}

void KeyDecoder::EndPaste() {
  if (state_ == State::kPaste) paste_ended_ = true;
}

}  // namespace lintel::screen
