// The package unpacker on a scratch folder: whatever the archive holds,
// nothing is written outside the destination, nothing in it points outside,
// and nothing there is a device, a fifo or carries a set-id bit.
//
// The input is a tar stream that is gzip-compressed here, so the fuzzer
// works on tar headers instead of breaking deflate blocks; an input whose
// first byte is odd goes to the unpacker as it is, for the gzip layer.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/package.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path root, archive, dest, beside;
  Scratch() {
    char tmpl[] = "/tmp/unpack_fuzz.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    archive = root / "paket.tar.gz";
    dest = root / "ziel";
    beside = root / "daneben";  // a sibling an escape would land in
    fs::create_directory(beside);
  }
};

std::string gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void fail(const char* what, const fs::path& p) {
  std::fprintf(stderr, "invariant broken: %s: %s\n", what, p.c_str());
  std::abort();
}

// Every entry lies inside dest (the walk does not follow links), every
// symbolic link resolves inside dest, no special files, no set-id bits.
void check_tree(const fs::path& dest) {
  const fs::path real_dest = fs::canonical(dest);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) fail("lstat", it->path());
    if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) fail("special file", it->path());
    if (st.st_mode & (S_ISUID | S_ISGID)) fail("set-id bit", it->path());
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::weakly_canonical(it->path(), ec);
      if (ec) continue;  // a loop or a dangling name: points nowhere
      auto rel = target.lexically_relative(real_dest);
      if (rel.empty() || *rel.begin() == "..") fail("link leads outside", it->path());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    if (size > 0 && (data[0] & 1)) {
      out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    } else {
      const std::string packed = gzip(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
      out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    }
  }
  fs::create_directory(s.dest);
  auto result = updater::unpack_package(s.archive, s.dest);
  (void)result;  // refusing is fine; what matters is what is on disk
  check_tree(s.dest);
  if (!fs::is_empty(s.beside)) fail("written beside the destination", s.beside);
  for (const auto& entry : fs::directory_iterator(s.root))
    if (entry.path() != s.archive && entry.path() != s.dest && entry.path() != s.beside)
      fail("written into the scratch folder", entry.path());
  updater::remove_tree(s.dest);
  return 0;
}
