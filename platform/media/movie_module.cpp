// The movie writer as a module of its own: FFmpeg's codec and format
// libraries are loaded with the first recording, never by a listing.

#include "common/module_abi.h"
#include "platform/media/ffmpeg_movie_writer.h"

ORVEX_MODULE_ENTRY orvex::MovieWriterFactory* orvex_movie_writers(long abi,
                                                                  orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::media::FfmpegMovieWriterFactory();
}
