// Web Push message encryption checked against RFC 8291's worked example and by decrypting as a browser
// would; VAPID tokens checked by verifying their signature with the key they name.
#include "relay/push/web_push_crypto.h"

#include "relay/push/base64_url.h"
#include "relay/push/openssl_handle.h"
#include "relay/push/vapid_key.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace std::string_literals;
using WebPushCrypto::WebPushError;

namespace {

using Pkey = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;

std::string fromBase64(std::string_view text) {
    return Base64Url::decoded(text).value();
}

unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
}

/// The P-256 public key at `point`, read as a SubjectPublicKeyInfo: all such keys share what comes before it.
Pkey publicKeyFrom(const std::string& point) {
    const std::string der = "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d"
                            "\x03\x01\x07\x03\x42\x00"s +
                            point;
    const unsigned char* cursor = bytes(der);
    return Pkey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

/// HKDF-SHA-256 written out with HMAC: one block of output is all any key here needs.
std::string hkdf(std::string_view salt, std::string_view ikm, const std::string& info, std::size_t size) {
    const auto hmac = [](std::string_view key, std::string_view data) {
        std::string out(32, '\0');
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), bytes(out),
             nullptr);
        return out;
    };
    return hmac(hmac(salt, ikm), info + '\x01').substr(0, size);
}

/// What a browser holding `receiver` reads from a one-record body; nothing when the tag does not match.
std::optional<std::string> decrypt(const std::string& body, EVP_PKEY* receiver,
                                   const std::string& receiverPoint, const std::string& auth) {
    const std::string salt = body.substr(0, 16);
    const std::string senderPoint = body.substr(21, 65);
    const Pkey sender = publicKeyFrom(senderPoint);
    const OpenSslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> derive(EVP_PKEY_CTX_new(receiver, nullptr));
    std::string secret(32, '\0');
    std::size_t size = secret.size();
    EVP_PKEY_derive_init(derive.get());
    EVP_PKEY_derive_set_peer(derive.get(), sender.get());
    EXPECT_EQ(EVP_PKEY_derive(derive.get(), bytes(secret), &size), 1);
    const std::string ikm = hkdf(auth, secret, "WebPush: info\0"s + receiverPoint + senderPoint, 32);
    const std::string key = hkdf(salt, ikm, "Content-Encoding: aes128gcm\0"s, 16);
    const std::string nonce = hkdf(salt, ikm, "Content-Encoding: nonce\0"s, 12);

    std::string record = body.substr(86, body.size() - 86 - 16);
    const OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> cipher(EVP_CIPHER_CTX_new());
    int written = 0;
    EVP_DecryptInit_ex2(cipher.get(), EVP_aes_128_gcm(), bytes(key), bytes(nonce), nullptr);
    EVP_DecryptUpdate(cipher.get(), bytes(record), &written, bytes(record), static_cast<int>(record.size()));
    EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_AEAD_SET_TAG, 16, bytes(body) + body.size() - 16);
    if (EVP_DecryptFinal_ex(cipher.get(), bytes(record) + written, &written) != 1 ||
        record.back() != '\x02') {
        return std::nullopt;
    }
    return record.substr(0, record.size() - 1);
}

/// Whether the JWS signature r || s over `input` verifies, as OpenSSL's DER, with the public `point`.
bool verifies(std::string_view input, const std::string& signature, const std::string& point) {
    const OpenSslHandle<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes(signature), 32, nullptr),
                   BN_bin2bn(bytes(signature) + 32, 32, nullptr));
    std::string der(80, '\0');
    unsigned char* end = bytes(der);
    der.resize(i2d_ECDSA_SIG(sig.get(), &end));
    const Pkey key = publicKeyFrom(point);
    const OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
    return EVP_DigestVerify(context.get(), bytes(der), der.size(), bytes(input), input.size()) == 1;
}

} // namespace

TEST(WebPushCryptoTest, MatchesRfc8291AppendixA) {
    const std::string body = WebPushCrypto::encrypt(
        fromBase64("V2hlbiBJIGdyb3cgdXAsIEkgd2FudCB0byBiZSBhIHdhdGVybWVsb24"),
        fromBase64("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
        fromBase64("BTBZMqHH6r4Tts7J_aSIgg"), fromBase64("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw"),
        fromBase64("DGv6ra1nlYgDCS1FRnbzlw"));
    EXPECT_EQ(Base64Url::encoded(body),
              "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3v"
              "CYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuw"
              "XPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
}

TEST(WebPushCryptoTest, FreshKeysEncryptForTheReceiverAndNeverRepeat) {
    const Pkey receiver(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    std::string point(65, '\0');
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(receiver.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes(point), 65, nullptr),
        1);
    const std::string auth = fromBase64("BTBZMqHH6r4Tts7J_aSIgg");
    const std::string first = WebPushCrypto::encrypt("hello", point, auth);
    const std::string second = WebPushCrypto::encrypt("hello", point, auth);
    EXPECT_EQ(first.substr(16, 5), "\0\0\x10\0\x41"s); // record size 4096, a key id of 65 bytes
    EXPECT_EQ(decrypt(first, receiver.get(), point, auth), "hello");
    EXPECT_EQ(decrypt(second, receiver.get(), point, auth), "hello");
    EXPECT_EQ(decrypt(first, receiver.get(), point, std::string(16, '\0')), std::nullopt);
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16));   // salt
    EXPECT_NE(first.substr(21, 65), second.substr(21, 65)); // sender key

    // The longest payload fills the 4096 bytes push services take.
    const std::string longest(WebPushCrypto::maxPlaintext, 'x');
    const std::string full = WebPushCrypto::encrypt(longest, point, auth);
    EXPECT_EQ(full.size(), 4096U);
    EXPECT_EQ(decrypt(full, receiver.get(), point, auth), longest);
    EXPECT_THROW(WebPushCrypto::encrypt(longest + 'x', point, auth), WebPushError);
}

TEST(WebPushCryptoTest, RefusesKeysAndSecretsOfTheWrongShape) {
    const std::string point = fromBase64(VapidKey::generate().publicKey());
    const std::string auth(16, 'a');
    const std::string scalar(32, '\x01');
    const std::string salt(16, 's');
    std::string offCurve = point;
    offCurve.back() ^= 1;
    for (const std::string& bad : {offCurve, '\x02' + offCurve.substr(1, 32), offCurve.substr(0, 64)}) {
        EXPECT_THROW(WebPushCrypto::encrypt("x", bad, auth), WebPushError);
    }
    EXPECT_THROW(WebPushCrypto::encrypt("x", point, auth.substr(1)), WebPushError);
    EXPECT_THROW(WebPushCrypto::encrypt("x", point, auth, scalar, salt.substr(1)), WebPushError);
    // Zero and anything from the group's order up are no private keys.
    for (const std::string& bad : {std::string(32, '\0'), std::string(32, '\xff'), scalar.substr(1)}) {
        EXPECT_THROW(WebPushCrypto::encrypt("x", point, auth, bad, salt), WebPushError);
    }
}

TEST(VapidKeyTest, PemKeepsTheKeyAndOnlyP256IsTaken) {
    const VapidKey key = VapidKey::generate();
    const std::string pem = key.pem();
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(VapidKey::fromPem(pem).publicKey(), key.publicKey());
    EXPECT_NE(VapidKey::generate().publicKey(), key.publicKey());
    EXPECT_NE(publicKeyFrom(fromBase64(key.publicKey())), nullptr);

    const Pkey other(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    const OpenSslHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), other.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    EXPECT_THROW(VapidKey::fromPem(std::string(data, size)), WebPushError);
    EXPECT_THROW(VapidKey::fromPem(pem.substr(0, pem.size() / 2)), WebPushError);
}

TEST(VapidKeyTest, AuthorizationCarriesASignedTokenForTheEndpointsOrigin) {
    const VapidKey key = VapidKey::generate();
    const auto check = [&key](std::string_view endpoint, std::string_view audience) {
        SCOPED_TRACE(endpoint);
        const std::string header = key.authorization(endpoint, "mailto:ops@example.org", 1'700'000'000);
        const auto comma = header.find(", k=");
        ASSERT_TRUE(header.starts_with("vapid t=") && comma != std::string::npos) << header;
        EXPECT_EQ(header.substr(comma + 4), key.publicKey());
        const std::string token = header.substr(8, comma - 8);
        const auto first = token.find('.');
        const auto last = token.rfind('.');
        EXPECT_EQ(nlohmann::json::parse(fromBase64(token.substr(0, first))),
                  nlohmann::json({{"typ", "JWT"}, {"alg", "ES256"}}));
        EXPECT_EQ(
            nlohmann::json::parse(fromBase64(token.substr(first + 1, last - first - 1))),
            nlohmann::json({{"aud", audience}, {"exp", 1'700'043'200}, {"sub", "mailto:ops@example.org"}}));
        const std::string signature = fromBase64(token.substr(last + 1));
        ASSERT_EQ(signature.size(), 64U);
        EXPECT_TRUE(verifies(token.substr(0, last), signature, fromBase64(key.publicKey())));
        EXPECT_FALSE(verifies(token.substr(0, last) + "x", signature, fromBase64(key.publicKey())));
    };
    check("https://fcm.googleapis.com/fcm/send/abc", "https://fcm.googleapis.com");
    check("https://push.example:8443/x", "https://push.example:8443");
    check("HTTPS://Updates.Push.Services.Mozilla.com:443/wpush/v2/x?y#z",
          "https://updates.push.services.mozilla.com");
    check("http://[::1]:8080/p", "http://[::1]:8080");
    check("http://127.0.0.1:80", "http://127.0.0.1");
    for (const char* bad :
         {"fcm.googleapis.com/fcm/send/abc", "ftp://push.example/x", "https:///x",
          "https://push.example:99999/", "https://push.example:8a/", "https://pu sh.example/"}) {
        EXPECT_THROW(key.authorization(bad, "mailto:ops@example.org", 0), WebPushError) << bad;
    }
}

// Lengths of every remainder are covered by the keys and bodies above.
TEST(Base64UrlTest, TakesPaddingAndRefusesOtherAlphabets) {
    EXPECT_EQ(Base64Url::encoded("\xfb\xff"), "-_8");
    EXPECT_EQ(Base64Url::decoded("-_8="), "\xfb\xff");
    EXPECT_EQ(Base64Url::decoded("YQ=="), "a");
    for (const char* bad : {"+/8", "YQ=", "YQ===", "Y", "YQ==YQ", "YQ\n"}) {
        EXPECT_EQ(Base64Url::decoded(bad), std::nullopt) << bad;
    }
}
