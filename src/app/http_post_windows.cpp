// The webhook's POST on Windows: WinHTTP, with the system's proxies and
// certificate authorities (or a test's own, checked here).
#include "winhttp_session.hpp"
// After windows.h.
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "http_post.hpp"

namespace afk::app {

namespace {

// WSAETIMEDOUT: Wine's WinHTTP passes the socket's own error on where
// Windows' reports ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kSocketTimedOut = 10060;

PostError error_of(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return {PostFailure::address};
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return {PostFailure::resolve};
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR: return {PostFailure::connect};
        case ERROR_WINHTTP_TIMEOUT:
        case kSocketTimedOut: return {PostFailure::timeout};
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return {PostFailure::secure};
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return {PostFailure::certificate};
        case ERROR_WINHTTP_OPERATION_CANCELLED: return {PostFailure::cancelled};
        default: return {PostFailure::other, static_cast<long>(code)};
    }
}

struct CertFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// The first certificate of a PEM file.
Certificate read_pem(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr))
        return nullptr;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
        return nullptr;
    return Certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size));
}

// Whether the server's certificate chains to `ca` and is valid for `host`.
// The chain is built with `ca` as an extra store; the one error allowed is
// that its root, which must be `ca`, is not among the system's; the SSL
// policy, told to let that pass, checks the name, the dates and the use.
bool chains_to(PCCERT_CONTEXT server, PCCERT_CONTEXT ca, const std::wstring& host) {
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    HCERTSTORE authority = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    bool ok = false;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    if (extra != nullptr && authority != nullptr &&
        CertAddCertificateContextToStore(authority, ca, CERT_STORE_ADD_ALWAYS, nullptr) &&
        CertAddStoreToCollection(extra, authority, 0, 0) &&
        CertAddStoreToCollection(extra, server->hCertStore, 0, 0) &&
        CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain)) {
        const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
        const CERT_CHAIN_ELEMENT* root =
            simple && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1] : nullptr;
        const DWORD errors = chain->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT;
        if (root && errors == CERT_TRUST_NO_ERROR &&
            CertCompareCertificate(X509_ASN_ENCODING, root->pCertContext->pCertInfo,
                                   ca->pCertInfo)) {
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
            ssl.cbSize = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status{};
            status.cbSize = sizeof status;
            ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                 status.dwError == 0;
        }
        CertFreeCertificateChain(chain);
    }
    if (authority != nullptr) CertCloseStore(authority, 0);
    if (extra != nullptr) CertCloseStore(extra, 0);
    return ok;
}

}  // namespace

Expected<Unit, PostError> http_post(const HttpPost& post, const std::atomic<bool>& stopping) {
    UrlParts parts;
    if (!crack_url(wide(post.url), parts) || !parts.secure) return PostError{PostFailure::address};
    Certificate test_ca;
    if (!post.test_ca_file.empty() && !(test_ca = read_pem(post.test_ca_file)))
        return PostError{PostFailure::certificate};

    Internet session = open_session(wide(post.user_agent));
    if (!session) return error_of(GetLastError());
    // Each step (resolving, connecting, sending, waiting for the answer) has
    // the timeout.
    const int ms = winhttp_ms(post.timeout);
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Internet connection(WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
    if (!connection) return error_of(GetLastError());
    Internet request(WinHttpOpenRequest(connection.get(), L"POST", parts.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
    if (!request) return error_of(GetLastError());
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    // The wait for the answer's headers, which WinHttpSetTimeouts' receive
    // time-out covers on Windows, named on its own (Wine reads only this).
    DWORD wait = static_cast<DWORD>(ms);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    if (test_ca) {
        // The system does not know the test's authority: WinHTTP is told to
        // let an unknown one pass and the chain is checked below, before the
        // body goes out. The name and the dates WinHTTP checks as always.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }

    // The headers first and the body after them (WinHttpWriteData): the
    // handshake happens inside WinHttpSendRequest, so with a test authority
    // the headers go out before the chain is checked, the body only after.
    const auto length = static_cast<DWORD>(post.body.size());
    if (!WinHttpSendRequest(request.get(), L"Content-Type: application/json\r\n",
                            static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, length, 0))
        return error_of(GetLastError());
    if (stopping) return PostError{PostFailure::cancelled};
    if (test_ca) {
        PCCERT_CONTEXT server = nullptr;
        DWORD size = sizeof server;
        if (!WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size))
            return PostError{PostFailure::certificate};
        const Certificate held(server);
        if (!chains_to(server, test_ca.get(), parts.host))
            return PostError{PostFailure::certificate};
    }
    for (DWORD sent = 0; sent < length;) {
        DWORD n = 0;
        if (!WinHttpWriteData(request.get(), post.body.data() + sent, length - sent, &n))
            return error_of(GetLastError());
        sent += n;
    }
    if (stopping) return PostError{PostFailure::cancelled};
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return error_of(GetLastError());
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return error_of(GetLastError());
    if (status < 200 || status > 299)
        return PostError{PostFailure::status, static_cast<long>(status)};
    // The answer's body is not read: closing the request drops it.
    return Unit{};
}

}  // namespace afk::app
