#include "matroska_writer.h"

#include <initializer_list>
#include <string>

namespace flaretool {
namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes& out, std::initializer_list<unsigned char> bytes) {
    for (const unsigned char b : bytes) out.push_back(b);
}

// An element size as an 8-byte variable-length number.
void appendSize(Bytes& out, uint64_t size) {
    out.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(size >> shift));
}

void element(Bytes& out, std::initializer_list<unsigned char> id, const Bytes& payload) {
    append(out, id);
    appendSize(out, payload.size());
    for (const unsigned char b : payload) out.push_back(b);
}

void unsignedElement(Bytes& out, std::initializer_list<unsigned char> id, uint64_t value) {
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<unsigned char>(value >> shift));
    element(out, id, payload);
}

void textElement(Bytes& out, std::initializer_list<unsigned char> id, const std::string& text) {
    element(out, id, Bytes(text.begin(), text.end()));
}

}  // namespace

Bytes matroskaHeader(int width, int height, bool sixteenBits, uint64_t frameNanoseconds) {
    Bytes out, ebml, info, video, track, tracks;
    textElement(ebml, {0x42, 0x82}, "matroska");  // DocType
    unsignedElement(ebml, {0x42, 0x87}, 4);       // DocTypeVersion
    unsignedElement(ebml, {0x42, 0x85}, 2);       // DocTypeReadVersion
    element(out, {0x1A, 0x45, 0xDF, 0xA3}, ebml);
    // The Segment, of unknown size: it runs to the end of the stream.
    append(out, {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    unsignedElement(info, {0x2A, 0xD7, 0xB1}, 1);  // TimestampScale: 1 ns
    textElement(info, {0x4D, 0x80}, "flare");      // MuxingApp
    textElement(info, {0x57, 0x41}, "flare");      // WritingApp
    element(out, {0x15, 0x49, 0xA9, 0x66}, info);
    unsignedElement(video, {0xB0}, static_cast<uint64_t>(width));   // PixelWidth
    unsignedElement(video, {0xBA}, static_cast<uint64_t>(height));  // PixelHeight
    // ColourSpace: the FourCC of packed BGR, 24 or 48 bits a pixel.
    element(video, {0x2E, 0xB5, 0x24},
            {'B', 'G', 'R', static_cast<unsigned char>(sixteenBits ? 48 : 24)});
    unsignedElement(track, {0xD7}, 1);        // TrackNumber
    unsignedElement(track, {0x73, 0xC5}, 1);  // TrackUID
    unsignedElement(track, {0x83}, 1);        // TrackType: video
    textElement(track, {0x86}, "V_UNCOMPRESSED");
    if (frameNanoseconds > 0) unsignedElement(track, {0x23, 0xE3, 0x83}, frameNanoseconds);
    element(track, {0xE0}, video);
    element(tracks, {0xAE}, track);
    element(out, {0x16, 0x54, 0xAE, 0x6B}, tracks);
    return out;
}

Bytes matroskaFrameHead(uint64_t nanoseconds, uint64_t pixelBytes) {
    // SimpleBlock: track 1, no offset from the cluster's time, a key frame.
    const uint64_t blockSize = 4 + pixelBytes;
    Bytes cluster;
    unsignedElement(cluster, {0xE7}, nanoseconds);  // the cluster's Timestamp
    Bytes out;
    append(out, {0x1F, 0x43, 0xB6, 0x75});  // Cluster
    appendSize(out, cluster.size() + 1 + 8 + blockSize);
    out.insert(out.end(), cluster.begin(), cluster.end());
    out.push_back(0xA3);
    appendSize(out, blockSize);
    append(out, {0x81, 0x00, 0x00, 0x80});
    return out;
}

}  // namespace flaretool
