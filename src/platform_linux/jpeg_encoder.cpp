// libjpeg-turbo's libjpeg interface behind the encoder seam. Not its TurboJPEG interface:
// that one reads TJ_PROGRESSIVE, TJ_ARITHMETIC, TJ_OPTIMIZE and TJ_RESTART from the
// environment on every call, so the process environment could turn the frames into
// progressive or arithmetic-coded images that browsers do not decode. Here every parameter
// is set explicitly: baseline, Huffman-coded with the standard tables, 4:2:0, no restarts.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/jpeg.h"

namespace eq::platform {

namespace {

// Errors leave the library through longjmp; the jump target is in `compress`, whose frame
// holds nothing with a destructor.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->base.format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings are not printed

// Output into a growing vector whose memory serves every frame of the encoder.
struct VectorDestination {
  jpeg_destination_mgr base;
  std::vector<std::uint8_t>* out;
};

constexpr std::size_t kFirstOutput = 64 * 1024;

void init_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  if (d->out->size() < kFirstOutput) d->out->resize(kFirstOutput);
  d->base.next_output_byte = d->out->data();
  d->base.free_in_buffer = d->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // The library calls this only with the whole buffer full.
  const std::size_t used = d->out->size();
  d->out->resize(used * 2);
  d->base.next_output_byte = d->out->data() + used;
  d->base.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr) {}

// Returns 0 and the image length in *size, or 1 with the library's message in err.
int compress(jpeg_compress_struct* cinfo, ErrorManager* err, VectorDestination* dest, const std::uint8_t* pixels,
             unsigned width, unsigned height, int stride, int quality, std::size_t* size) {
  if (setjmp(err->jump) != 0) {
    jpeg_abort_compress(cinfo);
    return 1;
  }
  cinfo->dest = &dest->base;
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(cinfo);  // YCbCr, Huffman coding, no restarts, no progression
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->optimize_coding = FALSE;
  cinfo->arith_code = FALSE;
  cinfo->restart_interval = 0;
  cinfo->restart_in_rows = 0;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->comp_info[0].h_samp_factor = 2;  // 4:2:0
  cinfo->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg takes non-const rows; it only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(cinfo->next_scanline) * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  *size = dest->out->size() - dest->base.free_in_buffer;
  return 0;
}

}  // namespace

struct JpegEncoderState {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  VectorDestination dest{};
  std::vector<std::uint8_t> out;
};

JpegEncoder::JpegEncoder() {
  auto* s = new JpegEncoderState();
  s->cinfo.err = jpeg_std_error(&s->err.base);
  s->err.base.error_exit = on_error;
  s->err.base.output_message = on_message;
  if (setjmp(s->err.jump) != 0) {  // no memory for the compressor
    delete s;
    return;
  }
  jpeg_create_compress(&s->cinfo);
  s->dest.base.init_destination = init_destination;
  s->dest.base.empty_output_buffer = empty_output_buffer;
  s->dest.base.term_destination = term_destination;
  s->dest.out = &s->out;
  handle_ = s;
}

JpegEncoder::~JpegEncoder() {
  if (handle_ == nullptr) return;
  auto* s = static_cast<JpegEncoderState*>(handle_);
  jpeg_destroy_compress(&s->cinfo);
  delete s;
}

Result<std::vector<std::uint8_t>> JpegEncoder::jpeg_encode_bgra(const std::uint8_t* pixels, std::uint16_t width,
                                                                std::uint16_t height, int stride, int quality) {
  if (handle_ == nullptr) return make_error("jpeg encoder unavailable");
  if (pixels == nullptr || width == 0 || height == 0) return make_error("jpeg: empty frame");
  if (stride < static_cast<int>(width) * 4) return make_error("jpeg: row stride shorter than the row");
  if (quality < 1 || quality > 100) return make_error("jpeg: quality out of range");
  auto* s = static_cast<JpegEncoderState*>(handle_);
  std::size_t size = 0;
  if (compress(&s->cinfo, &s->err, &s->dest, pixels, width, height, stride, quality, &size) != 0) {
    return make_error(std::string("jpeg: ") + s->err.message);
  }
  return std::vector<std::uint8_t>(s->out.begin(), s->out.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace eq::platform
