// Our WebView2 declarations against the published vtable positions of the
// methods the window calls: a slot added or lost in the header would call
// the wrong method of the runtime, which only real Windows would show. Also
// the handler objects' COM identity and lifetime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "webview2_abi.hpp"

namespace {

using namespace tarn::shell::wv2;

// The vtable index of a virtual member function. GCC's ABI (MinGW's too)
// represents a pointer to a virtual member as 1 + its byte offset in the
// vtable, whose first slots are IUnknown's three.
template <class C, class F>
std::size_t slot(F C::*member) {
    // Mirrors the two words of a member pointer in this ABI: the encoded function, then the
    // adjustment applied to the object pointer.
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    // Stops the build on a compiler whose member pointers have another size, where the copy below
    // would read nonsense.
    static_assert(sizeof member == sizeof rep);
    std::memcpy(&rep, &member, sizeof rep);
    // The low bit marks a virtual member. For any other function the first word is a code address,
    // and the division below would give a meaningless index.
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual member";
    // On a 64-bit build slot 3 is stored as 25, and (25 - 1) / 8 = 3; with 4-byte pointers it is
    // 13, and (13 - 1) / 4 = 3.
    return (rep.ptr - 1) / sizeof(void*);
}

TEST(WebView2Abi, CalledMethodsSitAtTheirPublishedSlots) {
    // Slots 0 to 2 belong to IUnknown, so an interface's own first method sits at 3.
    EXPECT_EQ(slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3u);
    EXPECT_EQ(slot(&ICoreWebView2Environment::CreateWebResourceResponse), 4u);

    // A readable property takes two slots, getter first: get_IsVisible is at 3 and its setter at
    // 4.
    EXPECT_EQ(slot(&ICoreWebView2Controller::put_IsVisible), 4u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::put_Bounds), 6u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::put_ZoomFactor), 8u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::MoveFocus), 12u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::Close), 24u);
    EXPECT_EQ(slot(&ICoreWebView2Controller::get_CoreWebView2), 25u);
    // A derived interface continues its base's numbering. The base ends at 25, so the getter takes
    // 26 and this setter 27.
    EXPECT_EQ(slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27u);

    EXPECT_EQ(slot(&ICoreWebView2::get_Settings), 3u);
    EXPECT_EQ(slot(&ICoreWebView2::Navigate), 5u);
    // Each event takes an add and a remove slot, so the uncalled events in between must be
    // declared too: four pairs from 7 lead to 15 for NavigationCompleted.
    EXPECT_EQ(slot(&ICoreWebView2::add_NavigationStarting), 7u);
    EXPECT_EQ(slot(&ICoreWebView2::add_NavigationCompleted), 15u);
    EXPECT_EQ(slot(&ICoreWebView2::add_FrameNavigationStarting), 17u);
    EXPECT_EQ(slot(&ICoreWebView2::add_PermissionRequested), 23u);
    EXPECT_EQ(slot(&ICoreWebView2::add_ProcessFailed), 25u);
    EXPECT_EQ(slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27u);
    EXPECT_EQ(slot(&ICoreWebView2::PostWebMessageAsJson), 32u);
    EXPECT_EQ(slot(&ICoreWebView2::add_WebMessageReceived), 34u);
    EXPECT_EQ(slot(&ICoreWebView2::add_NewWindowRequested), 44u);
    EXPECT_EQ(slot(&ICoreWebView2::add_WebResourceRequested), 55u);
    EXPECT_EQ(slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57u);

    EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6u);
    EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10u);
    EXPECT_EQ(slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12u);
    EXPECT_EQ(slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14u);
    EXPECT_EQ(slot(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16u);
    EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18u);
    // Counts on through the whole chain of settings interfaces, so a slot missing from an earlier
    // one shifts every number from here to 30.
    EXPECT_EQ(slot(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24u);
    EXPECT_EQ(slot(&ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled), 26u);
    EXPECT_EQ(slot(&ICoreWebView2Settings4::put_IsGeneralAutofillEnabled), 28u);
    EXPECT_EQ(slot(&ICoreWebView2Settings5::put_IsPinchZoomEnabled), 30u);

    EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3u);
    EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8u);
    EXPECT_EQ(slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6u);
    EXPECT_EQ(slot(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7u);
    EXPECT_EQ(slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3u);
    EXPECT_EQ(slot(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3u);
    EXPECT_EQ(slot(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4u);
    EXPECT_EQ(slot(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3u);
    EXPECT_EQ(slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5u);
    EXPECT_EQ(slot(&ICoreWebView2WebResourceRequest::get_Uri), 3u);
    // Here the call goes the other way: the runtime calls our object, and looks for Invoke right
    // after IUnknown's three.
    EXPECT_EQ(slot(&WebMessageReceived::Invoke), 3u);
}

TEST(WebView2Abi, HandlersAnswerForTheirInterfaceAndEndWithTheirLastReference) {
    int calls = 0;
    // The callback holds a reference to calls, so the counter must outlive the handler. It returns
    // the HRESULT it was given, which lets the test see both the argument and the result pass
    // through.
    auto* handler = make_handler<HRESULT, ICoreWebView2Controller*>(
        kIidControllerCompleted, [&calls](HRESULT hr, ICoreWebView2Controller*) {
            ++calls;
            return hr;
        });
    void* out = nullptr;
    EXPECT_EQ(handler->QueryInterface(kIidControllerCompleted, &out), S_OK);
    // Both interfaces must yield the same pointer, since COM compares objects by their IUnknown
    // address.
    EXPECT_EQ(out, static_cast<IUnknown*>(handler));
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(handler->QueryInterface(kIidEnvironmentCompleted, &out), E_NOINTERFACE);
    // out still held the pointer from the query before, so null here proves that a refused query
    // clears it. A refused query also adds no reference.
    EXPECT_EQ(out, nullptr);
    // A failure code tells a passed-on result from a fixed S_OK, and the null controller is what a
    // failed creation delivers.
    EXPECT_EQ(handler->Invoke(E_FAIL, nullptr), E_FAIL);
    EXPECT_EQ(calls, 1);
    // One reference from creation, two from the successful queries.
    EXPECT_EQ(handler->Release(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
    // The count went from 3 through 2 and 1 to 0; the handler must not be touched after this.
    EXPECT_EQ(handler->Release(), 0u);
}

}  // namespace
