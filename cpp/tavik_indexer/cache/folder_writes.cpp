#include "tavik_indexer/cache/folder_writes.h"

#include <functional>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace tavik_indexer::cache {

namespace path = platform::path;

namespace {

// The working folder, read only for a relative spelling.
std::optional<std::string> cwd_for(std::string_view folder) {
  if (path::is_absolute(folder)) return std::nullopt;
  return platform::fs::current_dir();
}

std::optional<std::string> comparable(std::string_view folder, const std::optional<std::string>& cwd) {
  if (!path::is_absolute(folder) && !cwd) return std::nullopt;
  return path::comparable_folder(folder, cwd.value_or(std::string()));
}

}  // namespace

WrittenFolder::WrittenFolder(std::string_view folder)
    : text_(platform::utf8::to_lossy(folder)), cwd_(platform::fs::current_dir()) {
  // A text that is not valid UTF-8 is kept in keys with replacement characters, which name no
  // folder: such a folder is recognised by its exact text only.
  if (!platform::utf8::is_valid(folder)) return;
  normal_ = comparable(folder, cwd_);
  if (!normal_) return;
  for (const platform::path::Component& c : platform::path::components(*normal_)) {
    if (c.kind == platform::path::ComponentKind::kNormal && c.text.size() > name_.size()) name_ = c.text;
  }
}

bool WrittenFolder::names(std::string_view key_text) const {
  if (key_text == text_) return true;
  if (!normal_) return false;
  // An absolute spelling holds every component of the folder; a relative one may not.
  if (path::is_absolute(key_text) && key_text.find(name_) == std::string_view::npos) return false;
  const auto other = comparable(key_text, cwd_);
  return other && *other == *normal_;
}

size_t folder_write_slot(std::string_view folder, size_t slots) {
  const std::string text = platform::utf8::to_lossy(folder);
  const auto normal = comparable(text, cwd_for(text));
  return std::hash<std::string_view>{}(normal ? std::string_view(*normal) : std::string_view(text)) % slots;
}

}  // namespace tavik_indexer::cache
