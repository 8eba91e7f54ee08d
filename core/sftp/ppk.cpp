#include "core/sftp/ppk.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/base64.h"

namespace tw::sftp {

namespace {

// A byte buffer wiped, the whole of what it ever held, when it goes.
class Wiped {
 public:
  Wiped() = default;
  explicit Wiped(std::size_t reserve) { bytes_.reserve(reserve); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // A short text moved stays behind in the buffer inside the string: it is wiped there too.
  Wiped(Wiped&& o) noexcept : bytes_(std::move(o.bytes_)) { o.wipe(); }
  Wiped& operator=(Wiped&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.wipe();
    }
    return *this;
  }
  ~Wiped() { wipe(); }

  void wipe() {
    if (bytes_.capacity()) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  // Grows without leaving a copy behind in memory given back.
  void append(std::string_view more) {
    if (bytes_.size() + more.size() > bytes_.capacity()) {
      std::string bigger;
      bigger.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + more.size()));
      bigger.append(bytes_);
      wipe();
      bytes_.swap(bigger);
    }
    bytes_.append(more);
  }
  void resize(std::size_t n) {
    if (n > bytes_.capacity()) append(std::string(n - bytes_.size(), '\0'));
    bytes_.resize(n);
  }
  std::string& str() { return bytes_; }
  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

void put_u32(Wiped& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(std::string_view(b, 4));
}
void put_string(Wiped& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// Reads the SSH wire forms (RFC 4251: uint32, string, mpint) off a blob.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<std::uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> string() {
    auto n = u32();
    if (!n || *n > data_.size()) return std::nullopt;
    std::string_view s = data_.substr(0, *n);
    data_.remove_prefix(*n);
    return s;
  }
  // An mpint as its bytes, which the OpenSSH format takes as they are: a positive one, not
  // empty (a zero is never part of a usable key).
  std::optional<std::string_view> positive_mpint() {
    auto s = string();
    if (!s || s->empty() || (static_cast<unsigned char>(s->front()) & 0x80)) return std::nullopt;
    return s;
  }

 private:
  std::string_view data_;
};

// Decoded straight into wiped memory: the bytes are the private key.
std::optional<Wiped> base64_decode(std::string_view text) {
  Wiped out(base64_decoded_capacity(text.size()));
  out.resize(base64_decoded_capacity(text.size()));
  auto n = base64_decode_into(text, out.str());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<std::vector<unsigned char>> hex_decode(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The file's lines, one after another ("\r\n" or "\n").
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    if (text_.empty()) return std::nullopt;
    const auto nl = text_.find('\n');
    std::string_view line = text_.substr(0, nl);
    text_.remove_prefix(nl == std::string_view::npos ? text_.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }
  // The value of the next line, which must be "<key>: <value>".
  std::optional<std::string_view> field(std::string_view key) {
    auto line = next();
    if (!line || !line->starts_with(key) || line->substr(key.size(), 2) != ": ")
      return std::nullopt;
    return line->substr(key.size() + 2);
  }
  // "<key>: N" and the N lines of base64 after it, decoded.
  std::optional<Wiped> block(std::string_view key) {
    auto count = field(key);
    if (!count) return std::nullopt;
    auto n = decimal(*count);
    if (!n) return std::nullopt;
    Wiped joined;
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto line = next();
      if (!line) return std::nullopt;
      joined.append(*line);
    }
    return base64_decode(joined.view());
  }

 private:
  std::string_view text_;
};

struct ArgonParams {
  argon2_type type = Argon2_id;
  std::uint32_t memory = 0, passes = 0, lanes = 0;
  std::vector<unsigned char> salt;
};

std::optional<ArgonParams> argon_params(Lines& lines) {
  ArgonParams p;
  auto kind = lines.field("Key-Derivation");
  if (!kind) return std::nullopt;
  if (*kind == "Argon2id")
    p.type = Argon2_id;
  else if (*kind == "Argon2i")
    p.type = Argon2_i;
  else if (*kind == "Argon2d")
    p.type = Argon2_d;
  else
    return std::nullopt;
  auto memory = lines.field("Argon2-Memory");
  auto passes = memory ? lines.field("Argon2-Passes") : std::nullopt;
  auto lanes = passes ? lines.field("Argon2-Parallelism") : std::nullopt;
  auto salt = lanes ? lines.field("Argon2-Salt") : std::nullopt;
  if (!salt) return std::nullopt;
  auto m = decimal(*memory), t = decimal(*passes), l = decimal(*lanes);
  auto s = hex_decode(*salt);
  if (!m || !t || !l || !s) return std::nullopt;
  if (*m > kPpkMaxArgonMemoryKiB || *t == 0 || *t > kPpkMaxArgonPasses || *l == 0 ||
      *l > kPpkMaxArgonLanes)
    return std::nullopt;
  p.memory = *m;
  p.passes = *t;
  p.lanes = *l;
  p.salt = std::move(*s);
  return p;
}

Wiped sha1_of(std::string_view a, std::string_view b) {
  Wiped data(a.size() + b.size());
  data.append(a);
  data.append(b);
  Wiped out(EVP_MAX_MD_SIZE);
  out.resize(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr);
  out.resize(n);
  return out;
}

bool aes256_cbc_decrypt(Wiped& data, const unsigned char* key, const unsigned char* iv) {
  if (data.size() == 0 || data.size() % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  Wiped plain(data.size() + 16);
  plain.resize(data.size() + 16);
  int n = 0, tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, plain.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  plain.resize(static_cast<std::size_t>(n + tail));
  data.wipe();
  data.append(plain.view());
  return true;
}

// The private section of an OpenSSH key for the public blob `pub` and PuTTY's private blob
// `priv` (both checked as far as the format allows), or nothing for a key of another kind.
bool openssh_private_section(std::string_view pub, std::string_view priv, Wiped& out) {
  WireReader p(pub), s(priv);
  auto alg = p.string();
  if (!alg) return false;
  if (*alg == "ssh-ed25519") {
    auto point = p.string();
    auto seed = s.string();
    if (!point || point->size() != 32 || !seed || seed->size() != 32) return false;
    put_string(out, *alg);
    put_string(out, *point);
    Wiped both(64);
    both.append(*seed);
    both.append(*point);
    put_string(out, both.view());
    return true;
  }
  if (alg->starts_with("ecdsa-sha2-nistp")) {
    auto curve = p.string();
    auto point = p.string();
    auto scalar = s.positive_mpint();
    const std::string_view named = alg->substr(std::string_view("ecdsa-sha2-").size());
    if (!curve || *curve != named ||
        (named != "nistp256" && named != "nistp384" && named != "nistp521"))
      return false;
    if (!point || point->empty() || !scalar) return false;
    put_string(out, *alg);
    put_string(out, *curve);
    put_string(out, *point);
    put_string(out, *scalar);
    return true;
  }
  if (*alg == "ssh-rsa") {
    auto e = p.positive_mpint();
    auto n = p.positive_mpint();
    auto d = s.positive_mpint();
    auto prime_p = s.positive_mpint();
    auto prime_q = s.positive_mpint();
    auto iqmp = s.positive_mpint();
    if (!e || !n || !d || !prime_p || !prime_q || !iqmp) return false;
    put_string(out, *alg);
    put_string(out, *n);
    put_string(out, *e);
    put_string(out, *d);
    put_string(out, *iqmp);
    put_string(out, *prime_p);
    put_string(out, *prime_q);
    return true;
  }
  return false;
}

// The unencrypted OpenSSH private-key file ("openssh-key-v1") of one key.
std::string openssh_key_file(std::string_view pub, const Wiped& section, std::string_view comment) {
  Wiped inner(section.size() + comment.size() + 24);
  // The two check numbers only need to agree; nothing secret rests on them.
  put_u32(inner, 0x7477746bu);
  put_u32(inner, 0x7477746bu);
  inner.append(section.view());
  put_string(inner, comment);
  for (char pad = 1; inner.size() % 8 != 0; ++pad) inner.append(std::string_view(&pad, 1));

  Wiped blob(inner.size() + pub.size() + 64);
  blob.append(std::string_view("openssh-key-v1\0", 15));
  put_string(blob, "none");
  put_string(blob, "none");
  put_string(blob, "");
  put_u32(blob, 1);
  put_string(blob, pub);
  put_string(blob, inner.view());

  Wiped b64(4 * ((blob.size() + 2) / 3) + 1);
  b64.resize(4 * ((blob.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(b64.data(), blob.data(), static_cast<int>(blob.size()));
  b64.resize(static_cast<std::size_t>(n));

  static constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  static constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----\n";
  std::string out;
  out.reserve(kBegin.size() + kEnd.size() + b64.size() + b64.size() / 70 + 2);
  out.append(kBegin);
  for (std::size_t at = 0; at < b64.size(); at += 70) {
    out.append(b64.view().substr(at, 70));
    out.push_back('\n');
  }
  out.append(kEnd);
  return out;
}

}  // namespace

bool is_ppk_text(std::string_view text) { return text.starts_with("PuTTY-User-Key-File-"); }

std::expected<std::string, PpkFailure> ppk_to_openssh_key(
    std::string_view text, const std::optional<std::string_view>& passphrase) {
  const auto broken = std::unexpected(PpkFailure::Undecodable);
  Lines lines(text);
  auto first = lines.next();
  int version = 0;
  std::string_view algorithm;
  for (int v : {2, 3}) {
    const std::string head = "PuTTY-User-Key-File-" + std::to_string(v) + ": ";
    if (first && first->starts_with(head)) {
      version = v;
      algorithm = first->substr(head.size());
    }
  }
  if (version == 0) return broken;
  auto encryption = lines.field("Encryption");
  auto comment = encryption ? lines.field("Comment") : std::nullopt;
  if (!comment || (*encryption != "none" && *encryption != "aes256-cbc")) return broken;
  const bool encrypted = *encryption == "aes256-cbc";
  auto pub = lines.block("Public-Lines");
  if (!pub) return broken;
  std::optional<ArgonParams> argon;
  if (version == 3 && encrypted) {
    argon = argon_params(lines);
    if (!argon) return broken;
  }
  auto priv = lines.block("Private-Lines");
  auto mac_text = priv ? lines.field("Private-MAC") : std::nullopt;
  auto mac = mac_text ? hex_decode(*mac_text) : std::nullopt;
  if (!mac) return broken;
  // The public blob names the same algorithm as the file's first line.
  if (WireReader(pub->view()).string() != algorithm) return broken;
  if (encrypted && !passphrase) return std::unexpected(PpkFailure::Encrypted);
  const std::string_view pass = encrypted ? *passphrase : std::string_view();

  // The keys: version 3 takes cipher key, IV and MAC key from one Argon2 output; version 2
  // hashes the passphrase with SHA-1 for each (the IV is zero).
  Wiped cipher_key, iv, mac_key;
  const EVP_MD* mac_hash = version == 3 ? EVP_sha256() : EVP_sha1();
  if (version == 3) {
    if (encrypted) {
      Wiped derived(80);
      derived.resize(80);
      if (argon2_hash(argon->passes, argon->memory, argon->lanes, pass.data(), pass.size(),
                      argon->salt.data(), argon->salt.size(), derived.data(), derived.size(),
                      nullptr, 0, argon->type, ARGON2_VERSION_13) != ARGON2_OK)
        return broken;
      cipher_key.append(derived.view().substr(0, 32));
      iv.append(derived.view().substr(32, 16));
      mac_key.append(derived.view().substr(48, 32));
    }
  } else {
    if (encrypted) {
      Wiped first_half = sha1_of(std::string_view("\0\0\0\0", 4), pass);
      Wiped second_half = sha1_of(std::string_view("\0\0\0\1", 4), pass);
      cipher_key.append(first_half.view());
      cipher_key.append(second_half.view().substr(0, 12));
      iv.resize(16);
    }
    mac_key = sha1_of("putty-private-key-file-mac-key", pass);
  }
  if (encrypted && !aes256_cbc_decrypt(*priv, cipher_key.data(), iv.data())) return broken;

  // The MAC covers the algorithm, the encryption, the comment and both blobs (the private one
  // as decrypted, padding and all): nothing of the private part is read before it matches.
  Wiped covered(priv->size() + pub->size() + comment->size() + 64);
  put_string(covered, algorithm);
  put_string(covered, *encryption);
  put_string(covered, *comment);
  put_string(covered, pub->view());
  put_string(covered, priv->view());
  std::array<unsigned char, EVP_MAX_MD_SIZE> want{};
  unsigned want_size = 0;
  static const unsigned char kNoKey = 0;
  if (!HMAC(mac_hash, mac_key.size() ? mac_key.data() : &kNoKey, static_cast<int>(mac_key.size()),
            covered.data(), covered.size(), want.data(), &want_size))
    return broken;
  if (mac->size() != want_size || CRYPTO_memcmp(mac->data(), want.data(), want_size) != 0)
    return broken;

  Wiped section(priv->size() + pub->size() + 64);
  if (!openssh_private_section(pub->view(), priv->view(), section)) return broken;
  return openssh_key_file(pub->view(), section, *comment);
}

}  // namespace tw::sftp
