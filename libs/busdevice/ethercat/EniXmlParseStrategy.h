#pragma once
// Reads the process-image part of an ENI file (eni.xml) into a data map:
// Config / ProcessImage / Inputs|Outputs / Variable with Name, BitSize and
// BitOffs. Variables under Inputs point into the input image, those under
// Outputs into the output image.
//
// Ownership: the image buffers are the caller's (the master's placeholder
// images) and must hold imageBytes bytes each. Threading: one parse at a time
// per object, on the topology thread.
//
// Failures are std::runtime_error with these texts:
//   "In stream address is NULL!" / "Out stream address is NULL!"  setInStream / setOutStream
//   "In(out) stream address is NULL! Please set in(out)!"        parse without both images
//   "xml file parse error!"            unreadable file, no root, no ProcessImage, an empty
//                                      ProcessImage, Inputs or Outputs
//   "xml file parse error(Config)!"    no Config under the root
//   "xml file parse error,variable outside the process image!"
//                                      a variable that would reach past the image: its bits
//                                      would otherwise be copied outside the buffer
#include <cstddef>
#include <memory>
#include <string>

#include "busdevice/ethercat/ParseStrategy.h"

namespace v::busdevice {

class EniXmlParseStrategy : public ParseStrategy {
public:
    // The size of the master's placeholder images.
    static constexpr std::size_t kDefaultImageBytes = 2000;

    void setInStream(char* in);
    void setOutStream(char* out);
    // Bytes each image holds; variables must fit inside.
    void setImageBytes(std::size_t bytes) { m_imageBytes = bytes; }
    std::size_t imageBytes() const { return m_imageBytes; }

    std::unique_ptr<DataMapBase> parseDataMapFromFile(const std::string& path,
                                                      const ECDataMap::LogSink& log) override;

    // Decimal digits after optional leading blanks, stopping at the first
    // other character; no digits read as 0. Saturates instead of overflowing.
    static std::int32_t readNumber(const std::string& text);

private:
    char* m_out = nullptr;
    char* m_in = nullptr;
    std::size_t m_imageBytes = kDefaultImageBytes;
};

}  // namespace v::busdevice
