// Helpers of the picture tests: a scratch folder, outside tools run through the shell, files as
// bytes, Netpbm/PAM pictures (what djpeg and dwebp write) and a small PNG writer in Python that
// also writes the pixels libpng is expected to give back.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/tests/support/temp_dir.h"

namespace quor::appcore::testing {

using Bytes = std::vector<std::uint8_t>;

// Owns one temporary directory for the lifetime of the object: created in the constructor, removed
// with its whole content in the destructor. Files a test wants to keep must be read before the
// object goes out of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = ::quor::testing_support::ScratchPattern("quor-image-test");
    // mkdtemp writes the generated name into the pattern itself, so it needs the string's own
    // mutable buffer. On failure it returns null and path_ stays empty.
    if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports failures without throwing, which matters in a destructor.
    // The empty check skips removal when no directory was created.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would hold the same path, and the first destructor to run would delete the folder under
  // the other object.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Stream buffer iterators deliver the raw characters without skipping whitespace, so binary
// content arrives intact. A file that cannot be opened gives an empty vector, the same result as
// an empty file.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is truncated. The stream is a temporary that is destroyed at the end of the
// statement, so the data is flushed and the file closed before a tool started next can open it.
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The system's interpreter when there is one: a version manager's shim costs seconds a start.
inline std::string Python() {
  // The fallback is a bare name, which the shell resolves through PATH when RunShell starts the
  // command.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Runs the shell command; its exit code.
inline int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked: a command that
  // ends with exit code 3 gives 3 here. A shell killed by a signal has no exit code and gives -1,
  // which no normal exit can produce.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of the bytes that ends right before an inaccessible page: the codec libraries are not
// built with ASan, so a read beyond the input is caught by the page fault instead.
class GuardedBytes {
 public:
  // Maps whole pages for the data plus one more, makes the last one inaccessible and pushes the
  // data up against it. With 4096-byte pages and 5000 bytes, data_pages is 2, length_ is 12288,
  // and the data starts at offset 3192 and ends at 8192, where the guard page begins.
  explicit GuardedBytes(const Bytes& bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. Empty input gives 0 data pages, so only the guard page is mapped
    // and data() points at its start: size() is 0 and reading even one byte faults.
    const std::size_t data_pages = (bytes.size() + page - 1) / page;
    length_ = (data_pages + 1) * page;
    void* mapped =
        ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not null. Returning here leaves data_ null and size_
    // 0, and the null mapped_ tells the destructor that there is nothing to unmap.
    if (mapped == MAP_FAILED) {
      mapped_ = nullptr;
      return;
    }
    mapped_ = static_cast<std::uint8_t*>(mapped);
    ::mprotect(mapped_ + data_pages * page, page, PROT_NONE);
    // The end of the data is what gets aligned to the page, so the start can fall on any address,
    // odd ones included. Reads before the start are not caught when they land in the unused front
    // of the first page.
    data_ = mapped_ + data_pages * page - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
    size_ = bytes.size();
  }
  ~GuardedBytes() {
    // The length covers the guard page as well, so the entire mapping is released in one call.
    if (mapped_ != nullptr) ::munmap(mapped_, length_);
  }
  // Two objects with the same mapped_ would unmap the region twice.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Points into the mapping owned by this object, so it must not be used after the object is
  // destroyed. It is null when the mapping failed.
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* mapped_ = nullptr;
  std::size_t length_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A picture as the outside tools write it: 8 bits a sample, rows top to bottom.
struct Raster {
  // All three numbers stay 0 when ReadNetpbm does not recognise the file, so a caller can tell
  // that case from a picture.
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes samples;
};

// Reads P5 (grey), P6 (RGB) and P7 (PAM) files with a maximum value of 255.
inline Raster ReadNetpbm(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  // The same bytes as a string, so that the header can be searched as text. Offsets are identical
  // in both, which lets header_end, found in text, index bytes further down.
  std::string text(bytes.begin(), bytes.end());
  Raster raster;
  std::size_t header_end = 0;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (text.rfind("P7\n", 0) == 0) {
    header_end = text.find("ENDHDR\n");
    if (header_end == std::string::npos) return {};
    // The stream covers only the lines between "P7\n" (3 characters) and ENDHDR, so binary samples
    // can never be read as keys.
    std::istringstream header(text.substr(3, header_end - 3));
    for (std::string key; header >> key;) {
      // Keys may come in any order. For a key that is not needed, such as MAXVAL or TUPLTYPE, the
      // rest of its line is skipped so that its value is not taken for the next key.
      if (key == "WIDTH")
        header >> raster.width;
      else if (key == "HEIGHT")
        header >> raster.height;
      else if (key == "DEPTH")
        header >> raster.channels;
      else
        header.ignore(256, '\n');
    }
    // Steps over "ENDHDR\n" itself, which is 7 characters; the samples start right after it.
    header_end += 7;
  } else if (text.rfind("P5", 0) == 0 || text.rfind("P6", 0) == 0) {
    raster.channels = text[1] == '5' ? 1 : 3;
    // The stream starts after the two-character magic, so its positions are 2 less than those in
    // the file. In "P6\n7 5\n255\n" reading stops at stream position 8, and 2 + 8 + 1 = 11 is the
    // offset of the first sample.
    std::istringstream header(text.substr(2, 64));
    int max_value = 0;
    // The maximum value is read only to move the stream past it; it is not compared with 255.
    header >> raster.width >> raster.height >> max_value;
    // One whitespace byte ends the header.
    header_end = 2 + static_cast<std::size_t>(header.tellg()) + 1;
  } else {
    // An unknown magic, or a file that could not be read, gives an empty Raster rather than an
    // error.
    return {};
  }
  // Takes everything up to the end of the file. The number of samples is not compared with width *
  // height * channels, so a truncated file shows up only as a shorter vector.
  raster.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header_end), bytes.end());
  return raster;
}

// The samples must be packed, 3 bytes a pixel with no padding after a row, because the format has
// no stride. The caller has to pass exactly width * height * 3 bytes; nothing here compares the
// two.
inline void WritePpm(const std::string& path, int width, int height, const Bytes& rgb) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// Writes <folder>/<name>.png for every fixture below, with <name>.expect: "W H C\n" and the
// 8-bit samples (C of them a pixel) that the decoder must give. Widths are odd so that sub-byte
// rows end in padding bits.
inline constexpr const char* kPngFixtureScript = R"PY(
import os, struct, sys, zlib
out = sys.argv[1]
W, H = 7, 5

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b''.join(struct.pack('>H', s) for s in samples)
    bits = ''.join(format(s, '0%db' % depth) for s in samples)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]

def png(w, h, depth, ctype, pixels, extra=b'', interlace=0, before_plte=b'', raw=None):
    """pixels[y][x] is a tuple of samples; raw, when given, is the filtered data itself."""
    def rows_of(coords_rows):
        return b''.join(b'\x00' + pack([s for p in row for s in p], depth) for row in coords_rows)
    if raw is not None:
        pass
    elif interlace:
        raw = b''
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if len(xs) and len(ys):
                raw += rows_of([[pixels[y][x] for x in xs] for y in ys])
    else:
        raw = rows_of(pixels)
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, interlace)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + before_plte + extra +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

def save(name, data, w, h, channels, expected):
    with open(os.path.join(out, name + '.png'), 'wb') as f:
        f.write(data)
    with open(os.path.join(out, name + '.expect'), 'wb') as f:
        f.write(b'%d %d %d\n' % (w, h, channels) + bytes(expected))

def sample(x, y, c, top):
    return (x * 37 + y * 59 + c * 101 + 13) % (top + 1)

def grid(channels, top):
    return [[tuple(sample(x, y, c, top) for c in range(channels)) for x in range(W)] for y in range(H)]

def flat(pixels):
    return [s for row in pixels for p in row for s in p]

gamma_default = chunk(b'gAMA', struct.pack('>I', 45455))

rgb = grid(3, 255)
save('rgb8', png(W, H, 8, 2, rgb), W, H, 3, flat(rgb))
save('rgb8_gama_default', png(W, H, 8, 2, rgb, gamma_default), W, H, 3, flat(rgb))
save('rgb8_interlaced', png(W, H, 8, 2, rgb, interlace=1), W, H, 3, flat(rgb))
rgba = grid(4, 255)
save('rgba8', png(W, H, 8, 6, rgba), W, H, 4, flat(rgba))
save('rgba8_interlaced', png(W, H, 8, 6, rgba, interlace=1), W, H, 4, flat(rgba))

rgb16 = grid(3, 65535)
save('rgb16', png(W, H, 16, 2, rgb16), W, H, 3, [s >> 8 for s in flat(rgb16)])
rgba16 = grid(4, 65535)
save('rgba16', png(W, H, 16, 6, rgba16), W, H, 4, [s >> 8 for s in flat(rgba16)])

# RGB with one transparent colour: the colour of pixel (2, 1).
key = rgb[1][2]
trns = chunk(b'tRNS', struct.pack('>HHH', *key))
save('rgb8_trns', png(W, H, 8, 2, rgb, trns), W, H, 4,
     [s for row in rgb for p in row for s in p + ((0,) if p == key else (255,))])

for depth in (1, 2, 4, 8):
    top = (1 << depth) - 1
    grey = grid(1, top)
    save('grey%d' % depth, png(W, H, depth, 0, grey), W, H, 3,
         [g * 255 // top for row in grey for (g,) in row for _ in range(3)])

grey = grid(1, 255)
key = grey[2][3][0]
trns = chunk(b'tRNS', struct.pack('>H', key))
save('grey8_trns', png(W, H, 8, 0, grey, trns), W, H, 4,
     [s for row in grey for (g,) in row for s in (g, g, g, 0 if g == key else 255)])
ga = grid(2, 255)
save('grey_alpha8', png(W, H, 8, 4, ga), W, H, 4,
     [s for row in ga for (g, a) in row for s in (g, g, g, a)])
ga16 = grid(2, 65535)
save('grey_alpha16', png(W, H, 16, 4, ga16), W, H, 4,
     [s >> 8 for row in ga16 for (g, a) in row for s in (g, g, g, a)])

for depth in (1, 2, 4, 8):
    count = min(1 << depth, 12)
    palette = [((i * 53) % 256, (i * 97 + 7) % 256, (i * 151 + 3) % 256) for i in range(count)]
    plte = chunk(b'PLTE', b''.join(bytes(c) for c in palette))
    index = [[((x + 2 * y) % count,) for x in range(W)] for y in range(H)]
    save('palette%d' % depth, png(W, H, depth, 3, index, before_plte=plte), W, H, 4,
         [s for row in index for (i,) in row for s in palette[i] + (255,)])
    # Fewer alphas than entries: the rest are opaque.
    alphas = [(i * 71) % 256 for i in range(max(1, count - 1))]
    trns = chunk(b'tRNS', bytes(alphas))
    save('palette%d_trns' % depth, png(W, H, depth, 3, index, trns, before_plte=plte), W, H, 4,
         [s for row in index for (i,) in row
          for s in palette[i] + ((alphas[i] if i < len(alphas) else 255),)])
    if depth == 2:
        save('palette2_interlaced', png(W, H, 2, 3, index, interlace=1, before_plte=plte), W, H,
             4, [s for row in index for (i,) in row for s in palette[i] + (255,)])

# A linear file on a 2.2 screen: samples are raised to 1 / 2.2.
linear = chunk(b'gAMA', struct.pack('>I', 100000))
save('rgb8_gama_linear', png(W, H, 8, 2, rgb, linear), W, H, 3,
     [round(255 * (s / 255) ** (1 / 2.2)) for s in flat(rgb)])

# The source of the WebP fixtures: larger than the others, with an alpha ramp.
big = [[((x * 6) % 256, (y * 8) % 256, (x * y) % 256, (x + y) * 3 % 256) for x in range(40)]
       for y in range(30)]
save('source_rgba', png(40, 30, 8, 6, big), 40, 30, 4, flat(big))

# The size limits: the widest allowed row, one pixel wider, and too many pixels in all.
save('side_16384', png(16384, 1, 1, 0, [[(x & 1,) for x in range(16384)]]), 16384, 1, 3,
     [(x & 1) * 255 for x in range(16384) for _ in range(3)])
save('side_16385', png(16385, 1, 1, 0, [[(0,)] * 16385]), 16385, 1, 0, [])
save('pixels_4097x4096', png(4097, 4096, 1, 0, None, raw=(b'\x00' + bytes(513)) * 4096),
     4097, 4096, 0, [])
)PY";

// Python's zlib reads a PNG back (8-bit RGB or RGBA, not interlaced): "W H C\n" and the samples.
inline constexpr const char* kPngReaderScript = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, types = 8, b'', []
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    assert struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0] == zlib.crc32(kind + body)
    types.append(kind)
    if kind == b'IHDR':
        w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT':
        idat += body
    pos += 12 + length
assert types[0] == b'IHDR' and types[-1] == b'IEND' and depth == 8 and interlace == 0
c = {2: 3, 6: 4}[ctype]
raw, stride, rows, prev = zlib.decompress(idat), w * c, [], bytearray(w * c)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - c] if i >= c else 0
        b, d = prev[i], prev[i - c] if i >= c else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - d
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - d)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else d)) & 255
    rows.append(bytes(line))
    prev = line
sys.stdout.buffer.write(b'%d %d %d\n' % (w, h, c) + b''.join(rows))
)PY";

}  // namespace quor::appcore::testing
