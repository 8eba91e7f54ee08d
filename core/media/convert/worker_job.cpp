/*
 * Writes a conversion job as JSON text and reads it back. The reader takes the object form or a
 * bare array of four values, reduces both to four pointers into the parsed document, and lets
 * job_of check them the same way. The first failure ends the reading and its message goes to the
 * caller.
 */
#include "core/media/convert/worker_job.h"

#include "base/json.h"

namespace tw::media {

std::string worker_job_text(const WorkerJob& job) {
  ojson o = ojson::object();
  o["kind"] = std::string(convert_kind_name(job.kind));
  o["src"] = job.src;
  o["out"] = job.out;
  o["settings"] = convert_settings_json(job.settings);
  return to_json_text(o);
}

namespace {

Result<std::string> text_value(const json& v, std::string_view key) {
  if (!v.is_string()) return fail("invalid type for `" + std::string(key) + "`: expected a string");
  return v.get<std::string>();
}

// None of the pointers may be null. The values are checked in the order kind, src, out, settings,
// so with several bad ones the error speaks of the first.
Result<WorkerJob> job_of(const json* kind, const json* src, const json* out, const json* settings) {
  WorkerJob job;
  const std::string kind_text = TW_TRY(text_value(*kind, "kind"));
  auto k = convert_kind_of(kind_text);
  if (!k)
    return fail("unknown variant `" + kind_text + "`, expected one of `image`, `audio`, `video`");
  job.kind = *k;
  job.src = TW_TRY(text_value(*src, "src"));
  job.out = TW_TRY(text_value(*out, "out"));
  job.settings = TW_TRY(convert_settings_from_json(*settings));
  return job;
}

}  // namespace

Result<WorkerJob> parse_worker_job(std::string_view text) {
  JsonReadOptions options;
  options.refuse_duplicate_keys = true;
  const json value = TW_TRY(parse_json(text, options));
  if (value.is_array()) {
    if (value.size() != 4)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected an array of 4 elements");
    return job_of(&value[0], &value[1], &value[2], &value[3]);
  }
  if (!value.is_object()) return fail("invalid type: expected the job object");
  // Pointers into value, which must outlive the job_of call. Looking up just the four keys is what
  // lets unknown ones pass.
  const json* found[4] = {};
  static constexpr std::string_view kKeys[4] = {"kind", "src", "out", "settings"};
  for (int i = 0; i < 4; ++i) {
    auto it = value.find(std::string(kKeys[i]));
    if (it == value.end()) return fail("missing field `" + std::string(kKeys[i]) + "`");
    found[i] = &*it;
  }
  return job_of(found[0], found[1], found[2], found[3]);
}

}  // namespace tw::media
