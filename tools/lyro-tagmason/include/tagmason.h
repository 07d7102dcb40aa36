/* Tagmason: the tag library's C interface.
 *
 * Every entry runs to its end on the caller's thread and keeps no state between
 * calls. Entries that answer in JSON call their reply callback exactly once,
 * before they return; the spans handed to a callback are valid only during that
 * call, so a caller copies what it wants to keep. A null reply callback makes
 * such an entry return at once without doing anything.
 */
#ifndef TAGMASON_H
#define TAGMASON_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAGMASON_BUILDING)
#    define TAGMASON_API __declspec(dllexport)
#  else
#    define TAGMASON_API
#  endif
#else
#  define TAGMASON_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Structured text formats of the converter and of encoded requests. */
enum StructuredFormat {
    TAGMASON_FORMAT_JSON = 0,
    TAGMASON_FORMAT_GCF = 1,
    TAGMASON_FORMAT_AUTO = 2 /* GCF when it round-trips exactly and is strictly shorter */
};

/* Reply of a JSON entry: the reply text (never empty) and the entry's output
 * bytes (a rewritten tag or tail; length 0 when there are none). */
typedef void (*tagmason_reply_callback)(const uint8_t *reply, uint64_t reply_len,
                                        const uint8_t *output, uint64_t output_len,
                                        void *context);

/* Output of tagmason_convert_structured. */
typedef void (*tagmason_write_callback)(const uint8_t *bytes, uint64_t len, void *context);

/* Caller-supplied seekable stream over a whole media file. */
enum CallerStreamOp {
    CALLER_STREAM_READ = 0,       /* buffer, wanted count -> bytes read, 0 at the end */
    CALLER_STREAM_WRITE = 1,      /* buffer, offered count -> bytes accepted */
    CALLER_STREAM_SEEK = 2,       /* offset, whence -> new position from the start */
    CALLER_STREAM_LENGTH = 3,     /* -> length in bytes */
    CALLER_STREAM_SET_LENGTH = 4, /* offset = new length */
    CALLER_STREAM_FLUSH = 5
};

/* Seek origins. Note the order: 1 is the end, 2 the current position. */
enum CallerStreamWhence {
    CALLER_STREAM_FROM_START = 0,
    CALLER_STREAM_FROM_END = 1,
    CALLER_STREAM_FROM_CURRENT = 2
};

/* A negative result means the operation failed or the caller cancelled it. */
typedef int64_t (*CallerStreamCallback)(void *user_data, uint32_t operation, int64_t offset,
                                        uint8_t *buffer, uint64_t length_or_whence);

/* Limits the callers can see. */
#define TAGMASON_MAX_STRUCTURED_BYTES 67108864ULL /* 64 MiB */
#define TAGMASON_MAX_PLAN_BYTES 33554432ULL       /* 32 MiB */
#define TAGMASON_MAX_TAG_SPAN_BYTES 16777226ULL   /* 16 MiB + a 10-byte header */
#define TAGMASON_MAX_LEGACY_TAG_SPAN_BYTES 16777236ULL /* and a 10-byte v2.4 footer (legacy review) */
#define TAGMASON_MAX_STREAM_BYTES 4294967296ULL   /* 4 GiB, inclusive */

/* Converts JSON or generic GCF text to the requested format. True once the
 * write callback has received the result; false on any failure, without a call. */
TAGMASON_API bool tagmason_convert_structured(const uint8_t *text, uint64_t len, uint32_t format,
                                              tagmason_write_callback write, void *context);

/* ID3v2 header probes: 0 or a whole tag length, -1 on failure. */
TAGMASON_API int64_t tagmason_probe_id3v2_header(const uint8_t *header, uint64_t len);
TAGMASON_API int64_t tagmason_check_id3v2_header(const uint8_t *header, uint64_t len);

/* Describes an ID3v2 tag and, with a plan, rewrites it (output = new tag). */
TAGMASON_API void tagmason_rich_metadata(const uint8_t *tag, uint64_t tag_len,
                                         const uint8_t *plan, uint64_t plan_len,
                                         tagmason_reply_callback reply, void *context);

/* Describes and edits a whole media file through the caller's stream. */
TAGMASON_API void tagmason_media_adapter(CallerStreamCallback stream, void *stream_context,
                                         const uint8_t *edit, uint64_t edit_len,
                                         tagmason_reply_callback reply, void *context);

/* Lyrics, LRC, chapters and file names: a structured request in, a JSON reply out. */
TAGMASON_API void tagmason_lyrics_validation(const uint8_t *request, uint64_t len,
                                             tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_lrc_convert(const uint8_t *request, uint64_t len,
                                       tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_chapter_validation(const uint8_t *request, uint64_t len,
                                              tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_chapter_repair_review(const uint8_t *request, uint64_t len,
                                                 tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_filename_plan(const uint8_t *request, uint64_t len,
                                         tagmason_reply_callback reply, void *context);

/* ID3 version compatibility, legacy review, the ID3v1 tail and secondary tags. */
TAGMASON_API void tagmason_compatibility_plan(const uint8_t *tag, uint64_t tag_len,
                                              const uint8_t *plan, uint64_t plan_len,
                                              tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_legacy_review(const uint8_t *tag, uint64_t tag_len,
                                         const uint8_t *plan, uint64_t plan_len,
                                         tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_id3v1_plan(const uint8_t *tail, uint64_t tail_len,
                                      const uint8_t *plan, uint64_t plan_len,
                                      tagmason_reply_callback reply, void *context);
TAGMASON_API void tagmason_secondary_tag_review(const uint8_t *tag, uint64_t tag_len,
                                                const uint8_t *tail, uint64_t tail_len,
                                                const uint8_t *plan, uint64_t plan_len,
                                                tagmason_reply_callback reply, void *context);

#ifdef __cplusplus
}
#endif

#endif /* TAGMASON_H */
