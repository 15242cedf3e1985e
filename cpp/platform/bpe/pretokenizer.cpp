// PCRE2-backed pre-tokenizer; see pretokenizer.h.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/bpe/pretokenizer.h"

#include <pcre2.h>

#include "platform/bpe/unicode_update.h"

namespace platform::bpe {

namespace {

// Unicode White_Space, as the published tokenizers' regex engine reads `\s`.
constexpr std::string_view kWhiteSpace =
    "\\t-\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// The update for the general-category class that `rest` starts with ("{Lu}..."), if any.
const unicode_update::ClassExtra* class_extra(std::string_view rest) {
  for (const unicode_update::ClassExtra& x : unicode_update::kClassExtras) {
    if (!x.ranges.empty() && rest.starts_with(x.property)) return &x;
  }
  return nullptr;
}

std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Per-thread match state; a JIT stack larger than the default so long runs never hit its limit.
// The match limit is lifted too: matching a white-space run backtracks once per character of
// the run (`\s*[\r\n]+` is tried before `\s+(?!\S)`), so the default limit of ten million
// would refuse a run of that many characters, although the work stays linear in the run.
struct ThreadMatchState {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
  ThreadMatchState() {
    if (context == nullptr) return;
    pcre2_set_match_limit(context, UINT32_MAX);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadMatchState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
};

ThreadMatchState& thread_match_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

struct Pretokenizer::Code {
  pcre2_code* re = nullptr;
  bool jit = false;
  ~Code() { pcre2_code_free(re); }
};

std::string Pretokenizer::rewrite_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 256);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[i + 1];
      ++i;
      if (e == 's') {
        if (in_class) {
          out += kWhiteSpace;
        } else {
          out += '[';
          out += kWhiteSpace;
          out += ']';
        }
      } else if (const unicode_update::ClassExtra* extra = e == 'p' ? class_extra(pattern.substr(i + 1)) : nullptr) {
        // \p{X} plus the code points newer Unicode tables put in X.
        i += extra->property.size();
        if (!in_class) out += '[';
        out += "\\p";
        out += extra->property;
        out += extra->ranges;
        if (!in_class) out += ']';
      } else if (e == 'S' && !in_class) {
        out += "[^";
        out += kWhiteSpace;
        out += ']';
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

Result<Pretokenizer> Pretokenizer::compile(std::string_view pattern, bool ascii_fast_path) {
  std::string rewritten = rewrite_pattern(pattern);
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &err, &err_off, nullptr);
  if (re == nullptr) {
    return fail("invalid split pattern at offset " + std::to_string(err_off) + ": " + pcre2_error_text(err));
  }
  auto code = std::make_shared<Code>();
  code->re = re;
  code->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;
  Pretokenizer p;
  p.code_ = std::move(code);
  if (ascii_fast_path) p.grammar_ = grammar_of_pattern(pattern);
  return p;
}

Result<void> Pretokenizer::split(std::string_view text, std::vector<Span>& out) const {
  ThreadMatchState& st = thread_match_state();
  if (st.data == nullptr || st.context == nullptr) return fail("out of memory for PCRE2 match data");
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t len = text.size();
  size_t pos = 0;
  while (pos < len) {
    if (grammar_ != SplitGrammar::kNone) {
      size_t end = ascii_piece_end(grammar_, subject, pos, len);
      if (end != 0) {
        out.push_back(Span{pos, end});
        pos = end;
        continue;
      }
    }
    int rc = code_->jit ? pcre2_jit_match(code_->re, subject, len, pos, 0, st.data, st.context)
                        : pcre2_match(code_->re, subject, len, pos, PCRE2_NO_UTF_CHECK, st.data, st.context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return fail("pre-tokenizer match failed: " + pcre2_error_text(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(st.data);
    size_t b = ov[0], e = ov[1];
    if (e <= b) {
      // An empty match (impossible with the published patterns): step over one character.
      pos = b + 1;
      while (pos < len && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) ++pos;
      continue;
    }
    out.push_back(Span{b, e});
    pos = e;
  }
  return {};
}

}  // namespace platform::bpe
