#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendaro::testing {

// One member of a test archive: a file with its content, a folder, or a
// symbolic or hard link with its target. The name is written as given.
// A SparseFile is `sparse_size` bytes of which only the content is stored
// (at its end): a large file that costs nothing to make or unpack.
struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice, BlockDevice, SparseFile } kind = Kind::File;
  std::string name;
  std::string content_or_target;
  int mode = 0644;
  long long sparse_size = 0;
};

// A gzip-compressed POSIX tar archive of the entries, made with libarchive.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  std::string out(64u << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, la_int64_t(e.content_or_target.size()));
        break;
      case TarEntry::Kind::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content_or_target.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content_or_target.c_str());
        break;
      case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));  // like /dev/null
        break;
      case TarEntry::Kind::BlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdev(entry, makedev(7, 0));  // like /dev/loop0
        break;
      case TarEntry::Kind::SparseFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.sparse_size);
        archive_entry_sparse_add_entry(entry, e.sparse_size - la_int64_t(e.content_or_target.size()),
                                       la_int64_t(e.content_or_target.size()));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::SparseFile) {
      // The writer takes the whole file and stores only what the sparse map names.
      const std::string zeros(1u << 20, '\0');
      for (long long hole = e.sparse_size - (long long)e.content_or_target.size(); hole > 0;)
        hole -= archive_write_data(a, zeros.data(), std::size_t(std::min<long long>(hole, (long long)zeros.size())));
    }
    if (e.kind == TarEntry::Kind::File || e.kind == TarEntry::Kind::SparseFile)
      archive_write_data(a, e.content_or_target.data(), e.content_or_target.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace quendaro::testing
