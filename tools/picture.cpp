// Owns the demo's pictures: the pixels of a rectangle of the screen, and
// their two file formats, a 24-bit bottom-up .bmp and an 8-bit RGB .png.
// The .png's image data is compressed here (LZ77 with deflate's fixed
// Huffman codes, in a zlib stream), as the cross toolchain brings no
// compression library.
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace picture {

namespace {

// The screen's pixels, rows from the bottom, blue-green-red, each row
// padded to a multiple of 4 bytes, as GetDIBits gives them.
struct Pixels {
    int width = 0;
    int height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> bgr;
};

// The header that describes p's pixels, to GetDIBits and in a .bmp.
BITMAPINFOHEADER Header(const Pixels &p)
{
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = p.width;
    info.biHeight = p.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = DWORD(p.bgr.size());
    return info;
}

Pixels Grab(const RECT &r)
{
    Pixels p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    p.rowBytes = (size_t(p.width) * 3 + 3) & ~size_t(3);
    p.bgr.resize(p.rowBytes * size_t(p.height));

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, p.width, p.height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY);
    SelectObject(dc, old);

    BITMAPINFOHEADER info = Header(p);
    if (GetDIBits(dc, bitmap, 0, UINT(p.height), p.bgr.data(), reinterpret_cast<BITMAPINFO *>(&info),
                  DIB_RGB_COLORS) != p.height)
        p.bgr.clear();
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return p;
}

// The rectangle once the screen shows everything painted into it. Wine
// paints a window into memory of its own and copies that to the screen
// when the painting thread next finds its queue empty: so each turn paints
// what is due, lets the queue be found empty (nothing is taken from it),
// and grabs; the picture is the first grab that the next one repeats.
// Empty when the screen has not settled within a minute.
Pixels Painted(const RECT &r)
{
    const ULONGLONG deadline = GetTickCount64() + 60000;
    Pixels last;
    for (;;) {
        RedrawWindow(nullptr, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        GdiFlush();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Pixels now = Grab(r);
        if (now.bgr.empty())
            return now;
        if (now.bgr == last.bgr)
            return now;
        if (GetTickCount64() >= deadline)
            return Pixels();
        last = std::move(now);
        Sleep(20);
    }
}

void Put32(std::vector<uint8_t> &out, uint32_t v) // big-endian
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> Bmp(const Pixels &p)
{
    BITMAPINFOHEADER info = Header(p);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;

    std::vector<uint8_t> out(file.bfOffBits);
    std::copy_n(reinterpret_cast<const uint8_t *>(&file), sizeof file, out.begin());
    std::copy_n(reinterpret_cast<const uint8_t *>(&info), sizeof info, out.begin() + sizeof file);
    out.insert(out.end(), p.bgr.begin(), p.bgr.end());
    return out;
}

// --- deflate ------------------------------------------------------------------

// Deflate's bit order: values from their least significant bit, Huffman
// codes from their most significant one.
class BitWriter {
public:
    void Bits(uint32_t value, int count)
    {
        acc_ |= uint64_t(value) << fill_;
        fill_ += count;
        while (fill_ >= 8) {
            out.push_back(uint8_t(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void Code(uint32_t code, int length)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < length; i++)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        Bits(reversed, length);
    }
    void Flush()
    {
        if (fill_ > 0)
            out.push_back(uint8_t(acc_));
        acc_ = 0;
        fill_ = 0;
    }
    std::vector<uint8_t> out;

private:
    uint64_t acc_ = 0;
    int fill_ = 0;
};

// A literal/length symbol in the fixed Huffman code.
void Symbol(BitWriter &w, unsigned s)
{
    if (s < 144)
        w.Code(0x30 + s, 8);
    else if (s < 256)
        w.Code(0x190 + s - 144, 9);
    else if (s < 280)
        w.Code(s - 256, 7);
    else
        w.Code(0xC0 + s - 280, 8);
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void Match(BitWriter &w, unsigned length, unsigned distance)
{
    int l = 28;
    while (kLengthBase[l] > length)
        l--;
    Symbol(w, 257 + unsigned(l));
    w.Bits(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance)
        d--;
    w.Code(unsigned(d), 5);
    w.Bits(distance - kDistanceBase[d], kDistanceExtra[d]);
}

// One fixed-code block: each position takes the longest earlier match of
// at least 3 bytes found among its hash chain's latest entries.
std::vector<uint8_t> Deflate(const std::vector<uint8_t> &in)
{
    const size_t kWindow = 32768, kMaxMatch = 258, kChain = 64;
    const size_t n = in.size();
    std::vector<int32_t> head(1 << 15, -1), prev(n, -1);
    auto hash = [&](size_t i) { return ((unsigned(in[i]) << 10) ^ (unsigned(in[i + 1]) << 5) ^ in[i + 2]) & 0x7FFFu; };
    auto insert = [&](size_t i) {
        if (i + 2 < n) {
            unsigned h = hash(i);
            prev[i] = head[h];
            head[h] = int32_t(i);
        }
    };

    BitWriter w;
    w.Bits(1, 1); // the last block
    w.Bits(1, 2); // fixed Huffman codes
    for (size_t i = 0; i < n;) {
        size_t best = 0, distance = 0;
        if (i + 2 < n) {
            const size_t most = std::min(kMaxMatch, n - i);
            int32_t at = head[hash(i)];
            for (size_t tries = 0; at >= 0 && i - size_t(at) <= kWindow && tries < kChain; tries++, at = prev[size_t(at)]) {
                size_t len = 0;
                while (len < most && in[size_t(at) + len] == in[i + len])
                    len++;
                if (len > best) {
                    best = len;
                    distance = i - size_t(at);
                    if (len == most)
                        break;
                }
            }
        }
        if (best >= 3) {
            Match(w, unsigned(best), unsigned(distance));
            for (size_t k = 0; k < best; k++)
                insert(i + k);
            i += best;
        } else {
            Symbol(w, in[i]);
            insert(i);
            i++;
        }
    }
    Symbol(w, 256); // end of block
    w.Flush();
    return w.out;
}

uint32_t Adler32(const std::vector<uint8_t> &data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

uint32_t Crc32(const uint8_t *data, size_t size)
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Chunk(std::vector<uint8_t> &out, const char type[5], const std::vector<uint8_t> &data)
{
    Put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc32(out.data() + start, out.size() - start));
}

// Each row top-down, red-green-blue, behind the filter (none, Sub or Up)
// that leaves it the smallest sum of bytes read as signed.
std::vector<uint8_t> FilteredRows(const Pixels &p)
{
    const size_t stride = size_t(p.width) * 3;
    std::vector<uint8_t> out, above(stride, 0), row(stride), candidate(stride), best(stride);
    for (int y = 0; y < p.height; y++) {
        const uint8_t *src = p.bgr.data() + size_t(p.height - 1 - y) * p.rowBytes;
        for (size_t x = 0; x < size_t(p.width); x++) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
        uint8_t bestType = 0;
        long bestCost = -1;
        for (uint8_t type = 0; type <= 2; type++) {
            long cost = 0;
            for (size_t i = 0; i < stride; i++) {
                uint8_t left = i >= 3 ? row[i - 3] : 0;
                uint8_t value = type == 0 ? row[i] : type == 1 ? uint8_t(row[i] - left) : uint8_t(row[i] - above[i]);
                candidate[i] = value;
                cost += std::abs(int(int8_t(value)));
            }
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                bestType = type;
                best = candidate;
            }
        }
        out.push_back(bestType);
        out.insert(out.end(), best.begin(), best.end());
        above = row;
    }
    return out;
}

std::vector<uint8_t> Png(const Pixels &p)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    Put32(header, uint32_t(p.width));
    Put32(header, uint32_t(p.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, filters, no interlace
    Chunk(out, "IHDR", header);

    const std::vector<uint8_t> raw = FilteredRows(p);
    std::vector<uint8_t> data = {0x78, 0x01}; // zlib: deflate, 32K window
    const std::vector<uint8_t> deflated = Deflate(raw);
    data.insert(data.end(), deflated.begin(), deflated.end());
    Put32(data, Adler32(raw));
    Chunk(out, "IDAT", data);
    Chunk(out, "IEND", {});
    return out;
}

bool EndsWith(const std::string &s, const std::string &tail)
{
    if (s.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

} // namespace

bool SaveScreen(const RECT &rect, const std::string &path)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    const Pixels p = Painted(rect);
    if (p.bgr.empty())
        return false;
    const std::vector<uint8_t> bytes = EndsWith(path, ".png") ? Png(p) : Bmp(p);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

} // namespace picture
