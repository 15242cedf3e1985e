// The skills registry's damage check of an entry folder's stored files: the node files its
// page index names and the chunk files its chunk variant's index names must each read as their
// writers wrote them. One that cannot be read, is empty, is not UTF-8 or lacks its front header
// ("---\n", the header lines, "\n---\n") is damaged, and the registry builds the entry anew
// from its source. The stored layout keeps no digest of a file, so a file cut short that still
// decodes and keeps its header passes.
//
// The same reads tell which files are there at all, as platform::fs::is_file answers (a regular
// file, links followed), so a registration stats no file it reads. This is the registry's own
// check: page_index_valid and chunk_variant_valid, which ask only that the files exist, keep
// their answers. No state; thread-safe. Each file is read once, whole, from the disk (never
// from a cache), at every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavik_indexer::cache {

// Whether the bytes of a stored node or chunk file are as their writers produce them: not
// empty, valid UTF-8, and beginning with a front header ("---\n", then "\n---\n" later on).
bool stored_text_sound(std::string_view bytes);

// The state of a set of stored files: "missing" when one is not a regular file, else
// "damaged" when one cannot be read or is not sound (stored_text_sound), else "sound" (also
// for no file at all).
enum class StoredFiles { sound, damaged, missing };

// The node files nodes/n<id>.md of the entry folder.
StoredFiles node_files_state(const std::string& entry_dir, std::span<const uint32_t> node_ids);
// The chunk files c<id>.md of the chunk variant folder.
StoredFiles chunk_files_state(const std::string& chunk_folder, std::span<const uint32_t> chunk_ids);

}  // namespace tavik_indexer::cache
