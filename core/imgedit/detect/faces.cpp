// Faces by OpenCV's Haar cascades: the frontal one, and the profile one on the picture and on its
// mirror image (the cascade knows faces turned one way only). The cascades are data files read
// at run time; a computer without them has no face detection.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "base/paths.h"
#include "core/imgedit/detect/detect.h"
#include "platform/fs.h"

namespace tw::imgedit {

namespace {

constexpr std::string_view kFrontal = "haarcascade_frontalface_alt2.xml";
constexpr std::string_view kProfile = "haarcascade_profileface.xml";

void add_found(std::vector<Box>& out, const std::vector<cv::Rect>& found, bool mirrored,
               int width) {
  for (const cv::Rect& r : found) {
    const float x = mirrored ? float(width - r.x - r.width) : float(r.x);
    merge_box(out, {x, float(r.y), float(r.width), float(r.height)});
  }
}

}  // namespace

Result<std::vector<Box>> find_faces(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& gray,
                                    std::string_view folder) {
  if (gray.size() != std::size_t(width) * height) return fail(face_detect_error_text("size"));
  try {
    cv::CascadeClassifier frontal, profile;
    // A missing file is looked for first: the loader would complain of it on standard error.
    const auto load = [&](cv::CascadeClassifier& c, std::string_view name) {
      const std::string path = join_path(folder, name);
      return platform::stat_path(path, true).has_value() && c.load(path);
    };
    const bool have_frontal = load(frontal, kFrontal);
    const bool have_profile = load(profile, kProfile);
    if (!have_frontal && !have_profile) return fail(std::string(kNoFaceDetectionText));

    // The classifier reads but never writes the picture.
    const cv::Mat picture(int(height), int(width), CV_8UC1, const_cast<std::uint8_t*>(gray.data()));
    cv::Mat equalised;
    cv::equalizeHist(picture, equalised);
    const int side = int(std::min(width, height));
    const cv::Size smallest(std::max(20, side / 40), std::max(20, side / 40));
    std::vector<Box> out;
    std::vector<cv::Rect> found;
    if (have_frontal) {
      frontal.detectMultiScale(equalised, found, 1.1, 4, 0, smallest);
      add_found(out, found, false, int(width));
    }
    if (have_profile) {
      profile.detectMultiScale(equalised, found, 1.1, 4, 0, smallest);
      add_found(out, found, false, int(width));
      cv::Mat mirrored;
      cv::flip(equalised, mirrored, 1);
      profile.detectMultiScale(mirrored, found, 1.1, 4, 0, smallest);
      add_found(out, found, true, int(width));
    }
    return out;
  } catch (const cv::Exception& e) {
    return fail(face_detect_error_text(e.what()));
  } catch (const std::exception& e) {
    return fail(face_detect_error_text(e.what()));
  }
}

}  // namespace tw::imgedit
