// The real zor-terminal.exe, started with exact command lines, environment blocks, current
// directories and standard handles, with a stand-in rundll32.exe that records how it was run.
// Also the lean runtime's fatal failures, through a probe program linked with it.
// Usage: end_to_end_test [--gui] LAUNCHER_EXE STANDIN_EXE FATAL_PROBE_EXE [gtest flags]
// With --gui the launcher is zor-terminalw.exe, which shows its texts in message boxes: each box
// is read while it is shown (title, text and, from the screen, its icon) and then closed, and its
// text stands in for what the console program writes, an information box's for standard output,
// an error box's for standard error. That needs a display: on Windows an unlocked interactive
// desktop, under Wine xvfb-run. The cases about the console program's own streams are left out
// of a --gui run by the program itself.
//
// Its manifest makes it per-monitor DPI aware like zor-terminalw.exe, so that the boxes'
// rectangles and pixels it reads are the screen's own at any display scaling.
#include <windows.h>

#include <gtest/gtest.h>

#include <psapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "entry.h"
#include "test_support.h"

namespace zor {
namespace {

using test::Handle;
using test::TempDir;
using test::toUtf8;
using test::toWide;

std::wstring launcherPath;
std::wstring standinPath;
std::wstring probePath;
bool gui = false;
// Whether this test runs attached to a console, which the console programs it starts then share.
bool hasConsole = false;
// When set, every box read is also saved there as a BMP of the screen, to look at.
std::wstring boxImageFolder;

const std::string kVersionText = "ZOR Terminal 20261031 windows/amd64\n" + std::string(terminalURL) + "\n";
const std::string kRefused = "open ZOR Terminal without arguments, or use --version\n";
const std::string kOpenFailed = "could not open your browser; open " + std::string(terminalURL) + " directly\n";
const std::wstring kOpenerArguments = L"url.dll,FileProtocolHandler " + toWide(terminalURL);
const std::wstring kOpenerCommandLine = L"rundll32.exe " + kOpenerArguments;

// A variable of this process's environment; empty when unset.
std::wstring environmentValue(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

// Whether a child's module path is `expected`. Windows reports the path the process was started
// by, letter for letter, short names included; Wine reports the names the folders have on disk.
bool sameModule(const std::wstring& seen, const std::wstring& expected) {
    if (seen == expected) {
        return true;
    }
    if (test::sameText(seen, expected)) {
        return test::relaxedUnderWine("a child's module path compared without regard to letter case",
                                      "Wine reports the letter case the file has on disk, not the path it was "
                                      "started by");
    }
    std::wstring longName(GetLongPathNameW(expected.c_str(), nullptr, 0), L'\0');
    const DWORD n =
        longName.empty() ? 0 : GetLongPathNameW(expected.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
    longName.resize(n < longName.size() ? n : 0);
    return !longName.empty() && test::sameText(seen, longName) &&
           test::relaxedUnderWine("a child's module path started by 8.3 short names",
                                  "Wine reports the long names of the folders, not the short ones it was started by");
}

std::wstring upper(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - 32 : c; });
    return s;
}

// The name of an environment entry: up to the first '=' after its first character.
std::wstring entryName(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// One run of the stand-in, as it recorded itself.
struct StandinRun {
    std::map<std::wstring, std::wstring> fields;
    std::vector<std::wstring> environment;

    [[nodiscard]] std::wstring operator[](const std::wstring& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::wstring(L"<missing>") : it->second;
    }
};

std::vector<StandinRun> readRecord(const std::wstring& path) {
    const std::string bytes = test::readFile(path).value_or("");
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<StandinRun> runs;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t keyEnd = text.find(L'\0', at);
        const std::size_t valueEnd = keyEnd == std::wstring::npos ? keyEnd : text.find(L'\0', keyEnd + 1);
        if (valueEnd == std::wstring::npos) {
            break;
        }
        const std::wstring key = text.substr(at, keyEnd - at);
        const std::wstring value = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
        if (key == L"run") {
            runs.emplace_back();
        }
        if (runs.empty()) {
            break;
        }
        if (key == L"env") {
            runs.back().environment.push_back(value);
        } else {
            runs.back().fields[key] = value;
        }
    }
    return runs;
}

// How a standard handle of the started process is chosen. By default the test reads it through
// a pipe of its own.
struct StdChoice {
    bool capture = true;
    HANDLE handle = nullptr;

    static StdChoice given(HANDLE h) { return {false, h}; }
};

struct Start {
    std::wstring program;      // what CreateProcessW runs
    std::wstring commandLine;  // exactly what the process gets
    std::vector<std::wstring> environment;
    std::wstring currentDirectory;
    StdChoice out;
    StdChoice err;
    DWORD flags = 0;      // creation flags beyond CREATE_UNICODE_ENVIRONMENT
    bool inherit = true;  // whether the process inherits this one's inheritable handles
};

struct Outcome {
    bool ended = false;
    DWORD exitCode = 0;
    std::string out;
    std::string err;
    DWORD jobProcesses = 0;  // the launcher's job's processes in all, its own included
};

std::string describe(const Outcome& o) {
    return "exit " + std::to_string(o.exitCode) + ", stdout \"" + o.out + "\", stderr \"" + o.err + "\", " +
           std::to_string(o.jobProcesses) + " processes in its job";
}

// What a message box of the launcher showed, read back from its window.
struct ShownBox {
    std::string title;
    std::string text;
    // "information", "error", "warning", "question", "unknown", or "unreadable: " and why.
    std::string icon;
    std::vector<std::string> problems;  // with the box's DPI handling, or this test's
    // For an unknown icon: what the screen shows at the icon's centre in its place.
    std::string coveredBy;
};

// A w by h, 32-bit BGRX bitmap with rows from the top, selected into a memory DC compatible with
// `like`; all three GDI objects are released with it.
class Canvas {
public:
    Canvas(HDC like, int w, int h) : dc_(CreateCompatibleDC(like)) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    [[nodiscard]] HDC dc() const { return dc_; }
    // The pixels, once GDI has finished drawing into them.
    [[nodiscard]] DWORD* pixels() const {
        GdiFlush();
        return static_cast<DWORD*>(bits_);
    }

private:
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// Why the screen cannot be read here, or nothing when it can: only the desktop the user sees can
// be copied from the screen, and a locked screen, a service or a logon without a desktop has none.
std::optional<std::string> screenUnreadable() {
    USEROBJECTFLAGS station{};
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station, nullptr) ||
        (station.dwFlags & WSF_VISIBLE) == 0) {
        return "this process's window station is not interactive (a service or a logon without a desktop)";
    }
    const auto name = [](HANDLE object) {
        wchar_t text[256] = L"";
        GetUserObjectInformationW(object, UOI_NAME, text, sizeof text - sizeof(wchar_t), nullptr);
        return std::wstring(text);
    };
    const HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (input == nullptr) {
        return "the desktop that receives input cannot be opened (error " + std::to_string(GetLastError()) +
               "): the screen is locked, or shows a secure desktop";
    }
    const std::wstring inputName = name(input);
    CloseDesktop(input);
    const std::wstring own = name(GetThreadDesktop(GetCurrentThreadId()));
    if (!test::sameText(inputName, own)) {
        return "the desktop the user sees is \"" + toUtf8(inputName) + "\", not this process's \"" + toUtf8(own) +
               "\": the screen is locked, or shows a secure desktop";
    }
    return std::nullopt;
}

// The screen's pixels in `r`, as 32-bit BGRX rows from the top; empty when the screen cannot be
// copied, with the error in `error`. Another process's icon cannot be asked for its bitmap (Wine
// refuses), so the box is read the way the user sees it.
std::vector<DWORD> capture(HDC from, const RECT& r, DWORD* error = nullptr) {
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    std::vector<DWORD> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (w <= 0 || h <= 0) {
        return pixels;
    }
    const Canvas canvas(from, w, h);
    if (!BitBlt(canvas.dc(), 0, 0, w, h, from, r.left, r.top, SRCCOPY)) {
        if (error != nullptr) {
            *error = GetLastError();
        }
        return {};
    }
    std::copy_n(canvas.pixels(), pixels.size(), pixels.begin());
    return pixels;
}

// The system's icon `id` made for a w by h square, the way a per-monitor aware message box loads
// it for its DPI; null where comctl32 has no LoadIconWithScaleDown.
HICON scaledIcon(LPCWSTR id, int w, int h) {
    using LoadScaled = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    static const auto load = reinterpret_cast<LoadScaled>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "LoadIconWithScaleDown")));
    HICON icon = nullptr;
    return load != nullptr && SUCCEEDED(load(nullptr, id, w, h, &icon)) ? icon : nullptr;
}

// Which of the system's message box icons `shown` (w by h pixels) is, by drawing each of them
// here on the same background and counting the pixels that differ. Each is drawn from the image
// made for that size and also as the system's standard-size icon stretched to it, whichever is
// closer: at a display scaling other than 100% the box shows the one made for its DPI, under Wine
// the stretched one.
std::string whichIcon(const std::vector<DWORD>& shown, int w, int h) {
    if (shown.empty()) {
        return "unknown";
    }
    const auto differs = [](DWORD a, DWORD b) {
        for (int shift = 0; shift < 24; shift += 8) {
            if (std::abs(static_cast<int>((a >> shift) & 0xFFU) - static_cast<int>((b >> shift) & 0xFFU)) > 32) {
                return true;
            }
        }
        return false;
    };
    struct Candidate {
        const char* name;
        LPCWSTR id;
    };
    std::string best = "unknown";
    std::size_t fewest = shown.size() / 20 + 1;  // a match differs in under 5% of its pixels
    HDC screen = GetDC(nullptr);
    for (const Candidate& c : {Candidate{"information", IDI_INFORMATION}, Candidate{"error", IDI_ERROR},
                               Candidate{"warning", IDI_WARNING}, Candidate{"question", IDI_QUESTION}}) {
        HICON scaled = scaledIcon(c.id, w, h);
        for (const HICON icon : {scaled, LoadIconW(nullptr, c.id)}) {
            if (icon == nullptr) {
                continue;
            }
            const Canvas canvas(screen, w, h);
            // The background is what the box shows in the icon's corner, where every icon is clear.
            std::fill_n(canvas.pixels(), shown.size(), shown[0]);
            DrawIconEx(canvas.dc(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
            const DWORD* drawn = canvas.pixels();
            std::size_t count = 0;
            for (std::size_t i = 0; i < shown.size(); ++i) {
                count += differs(shown[i], drawn[i]) ? 1 : 0;
            }
            if (count < fewest) {
                fewest = count;
                best = c.name;
            }
        }
        if (scaled != nullptr) {
            DestroyIcon(scaled);
        }
    }
    ReleaseDC(nullptr, screen);
    return best;
}

// Saves the screen's pixels under `r` as a 32-bit BMP.
void saveImage(const RECT& r, const std::wstring& path) {
    HDC screen = GetDC(nullptr);
    const std::vector<DWORD> pixels = capture(screen, r);
    ReleaseDC(nullptr, screen);
    const auto w = static_cast<LONG>(r.right - r.left);
    const auto h = static_cast<LONG>(r.bottom - r.top);
    const auto bytes = static_cast<DWORD>(pixels.size() * sizeof(DWORD));
    constexpr auto kHeaders = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    BITMAPFILEHEADER file{0x4D42, kHeaders + bytes, 0, 0, kHeaders};
    BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, bytes, 0, 0, 0, 0};
    std::string data(reinterpret_cast<const char*>(&file), sizeof file);
    data.append(reinterpret_cast<const char*>(&info), sizeof info);
    data.append(reinterpret_cast<const char*>(pixels.data()), bytes);
    test::writeFile(path, data);
}

// A window's text, asked of the thread that owns it. That thread is the launcher's: if it hangs,
// or ends while asked, a plain SendMessageW would wait for it forever, and this test with it. So
// the question has a bound; nothing when it is not answered, with the reason in `why`.
std::optional<std::string> windowText(HWND w, std::string& why) {
    constexpr UINT kBoundMs = 5000;
    wchar_t buffer[1024];
    DWORD_PTR n = 0;
    SetLastError(NO_ERROR);
    if (SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                            kBoundMs, &n) == 0) {
        const DWORD code = GetLastError();
        why = code == ERROR_TIMEOUT || code == NO_ERROR
                  ? "its window did not answer WM_GETTEXT within " + std::to_string(kBoundMs / 1000) + " s"
                  : "WM_GETTEXT failed: error " + std::to_string(code);
        return std::nullopt;
    }
    return toUtf8(std::wstring_view(buffer, std::min<std::size_t>(n, 1023)));
}

std::wstring className(HWND w) {
    wchar_t buffer[256];
    return {buffer, static_cast<std::size_t>(GetClassNameW(w, buffer, 256))};
}

// The program a process runs, for a message: its full path, or why it cannot be had.
std::string processImage(DWORD id) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    wchar_t path[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    if (!process.valid() || !QueryFullProcessImageNameW(process.get(), 0, path, &n)) {
        return "its program cannot be read: error " + std::to_string(GetLastError());
    }
    return toUtf8(std::wstring_view(path, n));
}

// Whether the desktop window manager keeps `w` off the screen though it is visible to the window
// manager (an app on another virtual desktop, a suspended one): such a window covers nothing.
bool cloaked(HWND w) {
    using GetAttribute = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
    static const auto get = reinterpret_cast<GetAttribute>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"dwmapi.dll"), "DwmGetWindowAttribute")));
    DWORD value = 0;
    // DWMWA_CLOAKED, which MinGW's headers may lack.
    constexpr DWORD kCloaked = 14;
    return get != nullptr && SUCCEEDED(get(w, kCloaked, &value, sizeof value)) && value != 0;
}

// A top-level window for a message: its class, title, the styles that matter for what it covers,
// and its process.
std::string describeWindow(HWND w) {
    std::string why;
    const std::string title = windowText(w, why).value_or("(unreadable: " + why + ")");
    DWORD id = 0;
    GetWindowThreadProcessId(w, &id);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_EXSTYLE);
    return "a window of class \"" + toUtf8(className(w)) + "\", titled \"" + title + "\"" +
           ((style & WS_EX_TOPMOST) != 0 ? ", topmost" : "") +
           ((style & WS_EX_LAYERED) != 0 ? ", layered (it may be see-through)" : "") + ", of process " +
           std::to_string(id) + " (" + processImage(id) + ")";
}

// What covers `box` at `at` (screen pixels): every top-level window above it in the z-order that
// is shown there, topmost first; empty when none is. A message box's icon is read from the
// screen, so a window over it (a first-logon privacy screen, a notification, an installer) reads
// as an unknown icon, and this says which one it was. Where the walk finds none, the window the
// system itself finds at that point (WindowFromPoint) is named if it is not the box: a second
// opinion, for a window this walk cannot place above the box.
std::string windowsOver(HWND box, POINT at) {
    std::string found;
    int count = 0;
    for (HWND w = GetTopWindow(nullptr); w != nullptr && w != box; w = GetWindow(w, GW_HWNDNEXT)) {
        RECT r{};
        if (!IsWindowVisible(w) || IsIconic(w) || !GetWindowRect(w, &r) || !PtInRect(&r, at) || cloaked(w)) {
            continue;
        }
        if (++count > 3) {
            found += "; and more";
            break;
        }
        found += (found.empty() ? "" : "; ") + describeWindow(w);
    }
    if (found.empty()) {
        const HWND there = GetAncestor(WindowFromPoint(at), GA_ROOT);
        if (there != nullptr && there != box) {
            found = describeWindow(there);
        }
    }
    return found;
}

// Reads a message box: its caption, its text (the static control that is not an icon) and its
// icon (the static control that shows one), waiting until the icon has been painted.
ShownBox readBox(HWND box) {
    ShownBox shown{"", "", "unknown", {}, ""};
    std::string why;
    if (const std::optional<std::string> title = windowText(box, why)) {
        shown.title = *title;
    } else {
        shown.problems.push_back("the box's title cannot be read: " + why);
    }
    HWND icon = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(className(child).c_str(), L"Static") != 0) {
            continue;
        }
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            icon = IsWindowVisible(child) ? child : nullptr;
        } else if (shown.text.empty()) {
            if (const std::optional<std::string> text = windowText(child, why)) {
                shown.text = *text;
            } else {
                shown.problems.push_back("the box's text cannot be read: " + why);
            }
        }
    }
    // The box is drawn for its monitor's DPI, as the launcher's manifest asks, and this test reads
    // it in the screen's own pixels. A box the system scales as a bitmap has an icon the size
    // for 96 DPI in a window whose DPI is the monitor's.
    if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) != DPI_AWARENESS_PER_MONITOR_AWARE) {
        shown.problems.emplace_back("this test is not per-monitor DPI aware: its manifest is missing");
    }
    const DPI_AWARENESS boxAwareness = GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(box));
    if (boxAwareness != DPI_AWARENESS_PER_MONITOR_AWARE) {
        shown.problems.push_back("the box's DPI awareness is " + std::to_string(boxAwareness) + ", not per-monitor (" +
                                 std::to_string(DPI_AWARENESS_PER_MONITOR_AWARE) + ")");
    }
    if (icon != nullptr) {
        RECT r{};
        GetWindowRect(icon, &r);
        const UINT dpi = GetDpiForWindow(box);
        const int expected = GetSystemMetricsForDpi(SM_CXICON, dpi);
        if (r.right - r.left != expected || r.bottom - r.top != expected) {
            shown.problems.push_back("the icon is " + std::to_string(r.right - r.left) + " by " +
                                     std::to_string(r.bottom - r.top) + " pixels where the box's DPI, " +
                                     std::to_string(dpi) + ", makes icons " + std::to_string(expected));
        }
        // Above every other window, so that what the screen shows there is the box: a console or
        // an editor may be in front of a window that did not get the focus. Posted to the box's
        // thread rather than waited for (SWP_ASYNCWINDOWPOS), so a hung box cannot hang this
        // test; the reads below look again until the screen shows it.
        SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        // Without a desktop the user sees, the screen holds no box to read: asked before each look,
        // as the screen may be locked while the box is shown.
        const auto unreadable = [&shown] {
            const std::optional<std::string> why = screenUnreadable();
            if (why) {
                shown.icon = "unreadable: the GUI run needs an unlocked interactive desktop, and " + *why;
            }
            return why.has_value();
        };
        for (int attempt = 0; attempt < 100 && shown.icon == "unknown" && !unreadable(); ++attempt) {
            Sleep(50);
            HDC screen = GetDC(nullptr);
            DWORD error = NO_ERROR;
            const std::vector<DWORD> pixels = capture(screen, r, &error);
            ReleaseDC(nullptr, screen);
            if (pixels.empty()) {
                shown.icon = "unreadable: the screen could not be copied (BitBlt failed, error " +
                             std::to_string(error) + "); the GUI run needs an unlocked interactive desktop";
                break;
            }
            shown.icon = whichIcon(pixels, r.right - r.left, r.bottom - r.top);
        }
        if (shown.icon == "unknown" && IsWindow(box)) {
            shown.coveredBy = windowsOver(box, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        }
    }
    if (!boxImageFolder.empty()) {
        static std::atomic<unsigned> saved{0};
        RECT r{};
        GetWindowRect(box, &r);
        const std::string label = shown.icon.substr(0, shown.icon.find(':'));
        saveImage(r, boxImageFolder + L"\\box-" + std::to_wstring(saved++) + L"-" + toWide(label) + L".bmp");
    }
    return shown;
}

// When a process started, or nothing when it cannot be asked.
std::optional<ULONGLONG> startTime(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A box of this test's own, with the information icon, shown on a thread of its own until closed.
class OwnBox {
public:
    OwnBox() : thread_([] { MessageBoxW(nullptr, L"covered or not", kTitle, MB_OK | MB_ICONINFORMATION); }) {
        for (int attempt = 0; attempt < 600 && box_ == nullptr; ++attempt) {
            Sleep(50);
            box_ = FindWindowW(L"#32770", kTitle);
            box_ = box_ != nullptr && IsWindowVisible(box_) ? box_ : nullptr;
        }
    }
    OwnBox(const OwnBox&) = delete;
    OwnBox& operator=(const OwnBox&) = delete;
    ~OwnBox() {
        for (HWND w = FindWindowW(L"#32770", kTitle); w != nullptr; w = FindWindowW(L"#32770", kTitle)) {
            SendMessageW(w, WM_COMMAND, IDOK, 0);
        }
        thread_.join();
    }
    [[nodiscard]] HWND box() const { return box_; }

private:
    static constexpr const wchar_t* kTitle = L"zor-test covered box";
    std::thread thread_;
    HWND box_ = nullptr;
};

// A plain black window over all of `owner`, on a thread of its own. Owned by it, so that it stays
// above it whatever the z-order the owner is moved to.
class Cover {
public:
    static constexpr const wchar_t* kClass = L"ZorTestCover";

    explicit Cover(HWND owner)
        : thread_([this, owner] {
              WNDCLASSW wc{};
              wc.lpfnWndProc = DefWindowProcW;
              wc.hInstance = GetModuleHandleW(nullptr);
              wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
              wc.lpszClassName = kClass;
              RegisterClassW(&wc);
              RECT r{};
              GetWindowRect(owner, &r);
              window_ = CreateWindowExW(0, kClass, L"zor-test cover", WS_POPUP | WS_VISIBLE, r.left, r.top,
                                        r.right - r.left, r.bottom - r.top, owner, nullptr, wc.hInstance, nullptr);
              threadId_ = GetCurrentThreadId();
              if (window_ != nullptr) {
                  // Painted now, not when this thread next waits for a message: the constructor
                  // below waits for the screen to show it.
                  UpdateWindow(window_);
                  GdiFlush();
              }
              made_.store(true);
              MSG m;
              while (window_ != nullptr && GetMessageW(&m, nullptr, 0, 0) > 0) {
                  DispatchMessageW(&m);
              }
              if (window_ != nullptr) {
                  DestroyWindow(window_);
              }
          }) {
        while (!made_.load()) {
            Sleep(10);
        }
        // A window is on the screen some time after it is made and painted: when the compositor
        // (Windows' DWM, or Wine's flush of the window's surface to the X server) next shows it,
        // which on a loaded machine can be after a first look at the box. Until the screen is
        // black over the owner, what lies under the cover is not yet covered. Its edges are left
        // out: Windows 11 may round a window's corners, showing a few pixels of what is under them.
        RECT r{};
        if (window_ == nullptr || !GetWindowRect(owner, &r)) {
            return;
        }
        InflateRect(&r, -16, -16);
        for (int attempt = 0; attempt < 200 && !onScreen_; ++attempt) {
            HDC screen = GetDC(nullptr);
            const std::vector<DWORD> pixels = capture(screen, r);
            ReleaseDC(nullptr, screen);
            onScreen_ = !pixels.empty() &&
                        std::all_of(pixels.begin(), pixels.end(), [](DWORD p) { return (p & 0xFFFFFFU) == 0; });
            if (!onScreen_) {
                Sleep(50);
            }
        }
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    ~Cover() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    [[nodiscard]] HWND window() const { return window_; }
    // Whether the screen showed the cover over its owner within 10 s of its making.
    [[nodiscard]] bool onScreen() const { return onScreen_; }

private:
    std::atomic<bool> made_{false};
    bool onScreen_ = false;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
};

// While the GUI launcher runs: reads and closes each message box it shows, and notes any other
// visible window it makes, and any visible window of a process started after it (a console
// window Windows made for a console program it started, say).
class BoxWatcher {
public:
    explicit BoxWatcher(HANDLE process)
        : started_(startTime(process)), thread_([this, process] {
              const DWORD id = GetProcessId(process);
              do {
                  watch(id);
              } while (WaitForSingleObject(process, 20) == WAIT_TIMEOUT);
          }) {}
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;
    ~BoxWatcher() { finish(); }

    // Once the process has ended: the boxes it showed, in order, and the other windows it made.
    std::vector<ShownBox> finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return boxes_;
    }
    [[nodiscard]] const std::vector<std::string>& otherWindows() const { return others_; }
    [[nodiscard]] const std::vector<std::string>& newWindows() const { return new_; }

private:
    void watch(DWORD id) {
        struct Search {
            DWORD id;
            std::vector<HWND> found;
            std::vector<HWND> others;
        } search{id, {}, {}};
        EnumWindows(
            [](HWND w, LPARAM p) {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                (owner == s->id ? s->found : s->others).push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        for (HWND w : search.others) {
            RECT r{};
            if (!IsWindowVisible(w) || cloaked(w) || !GetWindowRect(w, &r) || IsRectEmpty(&r) ||
                std::find(seen_.begin(), seen_.end(), w) != seen_.end()) {
                continue;
            }
            seen_.push_back(w);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner));
            const std::optional<ULONGLONG> since = process.valid() ? startTime(process.get()) : std::nullopt;
            if (started_ && since && *since >= *started_) {
                new_.push_back("a window of class \"" + toUtf8(className(w)) + "\" of process " +
                               std::to_string(owner) + " (" + processImage(owner) + ")");
            }
        }
        for (HWND w : search.found) {
            if (std::find(seen_.begin(), seen_.end(), w) != seen_.end()) {
                continue;
            }
            // A message box is a dialog (class #32770) with an OK button; it is read once it shows.
            if (className(w) == L"#32770") {
                if (!IsWindowVisible(w)) {
                    continue;
                }
                seen_.push_back(w);
                boxes_.push_back(readBox(w));
                PostMessageW(w, WM_COMMAND, IDOK, 0);
            } else if (IsWindowVisible(w)) {
                // Hidden helpers such as the input method's window come with any box; only a
                // window the user can see could take the focus.
                seen_.push_back(w);
                others_.push_back(toUtf8(className(w)));
            }
        }
    }

    std::optional<ULONGLONG> started_;
    std::vector<HWND> seen_;
    std::vector<ShownBox> boxes_;
    std::vector<std::string> others_;
    std::vector<std::string> new_;
    std::thread thread_;
};

// A started process with its captured streams.
class Running {
public:
    explicit Running(const Start& s) {
        std::wstring block;
        for (const std::wstring& entry : s.environment) {
            block += entry;
            block += L'\0';
        }
        block += L'\0';
        if (s.environment.empty()) {
            block += L'\0';
        }

        // Standard input is a pipe this test keeps open: whoever reads it would wait, and a child
        // that was handed it on shows a pipe.
        input_ = test::makePipe(false);
        SetHandleInformation(input_.read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        test::Launch launch{s.program, s.commandLine, s.currentDirectory, block.data()};
        launch.output = test::Output::Pipes;
        launch.input = input_.read.get();
        if (!s.out.capture) {
            launch.out = s.out.handle;
        }
        if (!s.err.capture) {
            launch.err = s.err.handle;
        }
        // What the launcher inherits is what these cases check: all this process's inheritable
        // handles (a probe the launcher must not hand on), or none.
        launch.inherit = s.inherit ? test::Inherit::All : test::Inherit::None;
        // A console program started by a process without a console gets a new console, with a
        // window of its own on Windows, unless told to go without one. Wine opens no window.
        const DWORD console = s.flags == 0 && !test::underWine() && !hasConsole ? CREATE_NO_WINDOW : 0;
        launch.flags = s.flags | console;
        // A launcher that hangs is stopped with the program it started; the job changes nothing a
        // case observes: the launcher waits for its child, and neither asks about jobs.
        launch.limitMs = 120 * 1000;
        process_ = test::start(launch);
        if (!process_.started()) {
            const DWORD error = process_.startResult().startError;
            ADD_FAILURE() << "CreateProcessW failed: error " << error << " (" << test::systemMessage(error)
                          << "), starting " << toUtf8(s.commandLine);
        }
        // Only the launcher's texts are boxes; a stand-in started directly writes to its handles.
        if (gui && s.program == launcherPath && process_.started()) {
            watcher_.emplace(process_.handle());
        }
        // Only the child holds its standard input's read end now.
        input_.read.reset();
    }

    [[nodiscard]] HANDLE process() const { return process_.handle(); }

    Outcome finish() {
        Outcome o;
        if (!process_.started()) {
            return o;
        }
        const test::Finished f = process_.finish();
        if (f.timedOut) {
            ADD_FAILURE() << "the process did not end within two minutes";
        } else {
            o.ended = true;
        }
        o.exitCode = f.exitCode;
        o.jobProcesses = f.jobProcesses;
        o.out = f.out;
        o.err = f.err;
        if (watcher_) {
            readBoxes(o);
        }
        return o;
    }

private:
    // The GUI launcher writes nothing to its standard handles: its texts are its boxes' texts,
    // each with the line feed the console program ends it with.
    void readBoxes(Outcome& o) {
        EXPECT_EQ(o.out, "") << "standard output of the GUI program";
        EXPECT_EQ(o.err, "") << "standard error of the GUI program";
        o.out.clear();
        o.err.clear();
        for (const ShownBox& box : watcher_->finish()) {
            EXPECT_EQ(box.title, "ZOR Terminal");
            for (const std::string& problem : box.problems) {
                ADD_FAILURE() << problem << " (the box says: " << box.text << ")";
            }
            if (box.icon.starts_with("unreadable")) {
                ADD_FAILURE() << "the icon of a box is " << box.icon << " (the box says: " << box.text << ")";
            } else if (box.icon == "information") {
                o.out += box.text + "\n";
            } else if (box.icon == "error") {
                o.err += box.text + "\n";
            } else if (!box.coveredBy.empty()) {
                ADD_FAILURE() << "a box whose icon cannot be seen: another window covers it, " << box.coveredBy
                              << "; close or move it and run again (the box says: " << box.text << ")";
            } else {
                ADD_FAILURE() << "a box with the " << box.icon << " icon: " << box.text;
            }
        }
        for (const std::string& other : watcher_->otherWindows()) {
            ADD_FAILURE() << "the GUI program made a window of class " << other;
        }
        // Nothing the launcher starts may show a window either: a console program it starts
        // without a console window of its own would get one from Windows.
        for (const std::string& shown : watcher_->newWindows()) {
            ADD_FAILURE() << "while the GUI program ran, a process started after it showed " << shown;
        }
    }

    test::Pipe input_;
    test::Process process_;
    std::optional<BoxWatcher> watcher_;
};

// The record the stand-in writes its runs to, as the environment given names it; empty if none.
std::wstring recordOf(const Start& s) {
    const std::wstring_view name = L"ZOR_STANDIN_RECORD=";
    for (const std::wstring& entry : s.environment) {
        if (entry.starts_with(name)) {
            return entry.substr(name.size());
        }
    }
    return {};
}

// The marks the batch files of FOLDER and the folders in it have left, each with the time it was
// last written: a batch file writes its mark, "NAME.ran", as its first command, again each time it
// runs.
std::wstring batchMarks(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring marks;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            marks += batchMarks(folder + L"\\" + name);
        } else if (name.size() > 4 && test::sameText(name.substr(name.size() - 4), L".ran")) {
            marks += folder + L"\\" + name + L" " + std::to_wstring(found.ftLastWriteTime.dwHighDateTime) + L"." +
                     std::to_wstring(found.ftLastWriteTime.dwLowDateTime) + L"\n";
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return marks;
}

// Under Wine, a new process can be ended by Wine's loader before its start-up finishes, the
// failure startProgram retries for the test's own starts. When the launcher's own start of the
// stand-in meets it, the launcher says it could not open the browser, its job shows the child it
// made, and neither the stand-in nor a batch file (through cmd.exe) left a mark of running: the
// child's own code never ran, so the launcher's answer is not in question. Only that, and only
// under Wine, is tried again, at most twice, said and counted as every retry under Wine is. On
// Windows, and for any other answer, the first one stands.
Outcome runToEnd(const Start& s) {
    constexpr unsigned kRetries = 2;
    // Looked at only under Wine: on Windows the first answer stands, whatever it is.
    const std::wstring record = s.program == launcherPath && test::underWine() ? recordOf(s) : std::wstring();
    const std::wstring sandbox = record.substr(0, record.find_last_of(L'\\'));
    const auto marks = [&] { return std::to_wstring(readRecord(record).size()) + L"\n" + batchMarks(sandbox); };
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring before = record.empty() ? std::wstring() : marks();
        Running r(s);
        Outcome o = r.finish();
        const bool childNeverRan = !record.empty() && o.ended && o.exitCode != 0 && o.jobProcesses > 1 &&
                                   o.err.starts_with("could not open your browser") && marks() == before;
        if (!childNeverRan || attempt == kRetries) {
            return o;
        }
        ++test::wineStartRetries;
        std::printf(
            "retried under Wine: starting %s: its child ended before its own code ran (Wine ended the new process "
            "before its start-up finished); trying again, %u of %u\n",
            toUtf8(s.commandLine).c_str(), attempt + 1, kRetries);
        std::fflush(stdout);
        Sleep(1000);
    }
}

// A case's own folder: "bin" holds the stand-in as rundll32.exe, "cwd" is the launcher's current
// directory, and the stand-in records itself to "record".
class Sandbox {
public:
    Sandbox() {
        EXPECT_TRUE(CreateDirectoryW(bin().c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW(cwd().c_str(), nullptr));
        plant(bin());
    }

    [[nodiscard]] std::wstring path(std::wstring_view name) const { return dir_ / name; }
    [[nodiscard]] std::wstring bin() const { return path(L"bin"); }
    [[nodiscard]] std::wstring cwd() const { return path(L"cwd"); }
    [[nodiscard]] std::wstring recordPath() const { return path(L"record"); }

    static void plant(const std::wstring& folder, const wchar_t* name = L"rundll32.exe") {
        const std::wstring target = folder + L"\\" + name;
        EXPECT_TRUE(CopyFileW(standinPath.c_str(), target.c_str(), TRUE))
            << toUtf8(target) << ": error " << GetLastError();
    }

    // The stand-in's record file, and what Windows programs expect to find.
    [[nodiscard]] std::vector<std::wstring> environment(const std::wstring& path) const {
        return {L"PATH=" + path, L"SystemRoot=C:\\windows", L"ZOR_STANDIN_RECORD=" + recordPath()};
    }

    // zor-terminal.exe with no arguments, from cwd().
    [[nodiscard]] Start launch(std::vector<std::wstring> environment) const {
        return {launcherPath, L"zor-terminal.exe", std::move(environment), cwd(), {}, {}};
    }

    [[nodiscard]] std::vector<StandinRun> runs() const { return readRecord(recordPath()); }
    void clearRecord() const { DeleteFileW(recordPath().c_str()); }

    // Exactly one run, of the copy at `module`, with the opener's command line.
    void expectRanOnce(const std::wstring& module) const {
        const std::vector<StandinRun> r = runs();
        ASSERT_EQ(r.size(), 1U) << "runs of a rundll32.exe";
        EXPECT_EQ(toUtf8(r[0][L"commandLine"]), toUtf8(kOpenerCommandLine));
        EXPECT_TRUE(sameModule(r[0][L"module"], module))
            << "ran " << toUtf8(r[0][L"module"]) << ", expected " << toUtf8(module);
    }

    void expectNotRun() const {
        EXPECT_FALSE(test::fileExists(recordPath())) << "a rundll32.exe ran " << runs().size() << " time(s)";
    }

private:
    TempDir dir_;
};

void expectSucceeded(const Outcome& o) {
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0U) << describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

void expectOpenFailed(const Outcome& o) {
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 1U) << describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kOpenFailed);
}

TEST(CommandLine, VersionIsPrintedForTheOptionAlone) {
    const Sandbox box;
    for (const std::wstring line : {
             L"zor-terminal.exe --version",
             L"zor-terminal.exe \"--version\"",
             L"zor-terminal.exe\t--version",
             L"zor-terminal.exe --version \t ",
             L"zor-terminal.exe --ver\"sion\"",
             L"zor-terminal.exe \"\"--version",
             L"\"C:\\Program Files\\ZOR Terminal\\zor-terminal.exe\" --version",
             L"C:\\zor\\zor-terminal.exe --version",
         }) {
        SCOPED_TRACE(toUtf8(line));
        const Outcome o = runToEnd({launcherPath, line, box.environment(box.bin()), box.cwd(), {}, {}});
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.exitCode, 0U) << describe(o);
        EXPECT_EQ(o.out, kVersionText);
        EXPECT_EQ(o.err, "");
    }
    box.expectNotRun();
}

TEST(CommandLine, VersionGoesToAFileAsTheExactBytes) {
    const Sandbox box;
    const std::wstring path = box.path(L"stdout.txt");
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
        const Outcome o = runToEnd({launcherPath,
                                    L"zor-terminal.exe --version",
                                    box.environment(box.bin()),
                                    box.cwd(),
                                    StdChoice::given(file.get()),
                                    {}});
        EXPECT_EQ(o.exitCode, 0U) << describe(o);
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(test::readFile(path), kVersionText);
}

TEST(CommandLine, EverythingElseIsRefused) {
    const Sandbox box;
    for (const std::wstring line : {
             L"zor-terminal.exe --Version",
             L"zor-terminal.exe --VERSION",
             L"zor-terminal.exe -version",
             L"zor-terminal.exe version",
             L"zor-terminal.exe --version=1",
             L"zor-terminal.exe \"--version \"",
             L"zor-terminal.exe \" --version\"",
             L"zor-terminal.exe \"\"",
             L"zor-terminal.exe --version x",
             L"zor-terminal.exe x --version",
             L"zor-terminal.exe --version --version",
             L"zor-terminal.exe --version \"\"",
             L"zor-terminal.exe \\\"--version\\\"",
             L"zor-terminal.exe \"--version\"\"\"",
             L"zor-terminal.exe \"--version\"\"",
             L"zor-terminal.exe --help",
             L"zor-terminal.exe /?",
         }) {
        SCOPED_TRACE(toUtf8(line));
        const Outcome o = runToEnd({launcherPath, line, box.environment(box.bin()), box.cwd(), {}, {}});
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.exitCode, 1U) << describe(o);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, kRefused);
    }
    box.expectNotRun();
}

TEST(CommandLine, OnlyTheProgramsNameMeansOpen) {
    // The program's name is split by the same rules as the arguments: a quoted name, one with an
    // escaped quote that keeps quoting on, or one glued to what follows takes the rest with it.
    for (const std::wstring line : {
             L"zor-terminal.exe",
             L"zor-terminal.exe  \t ",
             L"\"zor-terminal.exe --version\"",
             L"\"zor\\\" --version",
             L"\"zor-terminal.exe\"--version",
         }) {
        SCOPED_TRACE(toUtf8(line));
        const Sandbox box;
        const Outcome o = runToEnd({launcherPath, line, box.environment(box.bin()), box.cwd(), {}, {}});
        expectSucceeded(o);
        box.expectRanOnce(box.bin() + L"\\rundll32.exe");
    }
}

// Variables Windows itself sets in a new process's environment, whatever block its parent passed:
// WOW64 sets them in a process created by one of another kind ("WOW64 Implementation Details",
// section "Environment variables": learn.microsoft.com/windows/win32/winprog64/wow64-implementation-details),
// which on Windows on ARM covers the x64 programs it runs under emulation. Upper-cased.
const std::vector<std::wstring> kSetByWindows = {
    L"PROCESSOR_ARCHITECTURE", L"PROCESSOR_ARCHITEW6432", L"PROGRAMFILES",
    L"PROGRAMW6432",           L"COMMONPROGRAMFILES",     L"COMMONPROGRAMW6432",
};

// The upper-cased names of the entries the system adds to a child's block that a comparison of
// the child's block leaves out: of those a directly started child shows although its block did not
// hold them, the ones Microsoft documents (kSetByWindows), and under Wine all of them. Each is
// said on a line of its own; anything else the system added stays in, and fails the comparison.
std::vector<std::wstring> systemAdditions(const std::vector<std::wstring>& given, const StandinRun& direct) {
    std::vector<std::wstring> givenNames;
    for (const std::wstring& entry : given) {
        givenNames.push_back(upper(entryName(entry)));
    }
    std::vector<std::wstring> added;
    if (test::relaxedUnderWine("the place of SYSTEMROOT in the child's environment block",
                               "Wine moves SystemRoot to the end of every block, wherever the parent put it")) {
        added.emplace_back(L"SYSTEMROOT");
    }
    std::string wine;  // what Wine added, for one line
    for (const std::wstring& entry : direct.environment) {
        const std::wstring name = upper(entryName(entry));
        if (std::find(givenNames.begin(), givenNames.end(), name) != givenNames.end() ||
            std::find(added.begin(), added.end(), name) != added.end()) {
            continue;
        }
        if (std::find(kSetByWindows.begin(), kSetByWindows.end(), name) != kSetByWindows.end()) {
            test::relaxed(toUtf8(entryName(entry)) + " in a child's environment block",
                          "Windows sets it in every new process here (WOW64 Implementation Details, Environment "
                          "variables); the comparison leaves it out");
            added.push_back(name);
        } else if (test::underWine()) {
            wine += (wine.empty() ? "" : ", ") + toUtf8(entryName(entry));
            added.push_back(name);
        }
    }
    if (!wine.empty()) {
        test::relaxedUnderWine("the variables Wine adds to a child's environment block (" + wine + ")",
                               "Wine adds them to every process; the comparison leaves them out");
    }
    return added;
}

// A stand-in's list of inheritable handles, as "VALUE TYPE NAME" entries.
std::vector<std::wstring> inheritableHandles(const StandinRun& run) {
    std::vector<std::wstring> entries;
    const std::wstring list = run[L"inheritable"];
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(L"; ", at), list.size());
        entries.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    return entries;
}

// "TYPE NAME" of such an entry, without the value.
std::wstring whatHandle(const std::wstring& entry) {
    return entry.substr(std::min(entry.find(L' '), entry.size() - 1) + 1);
}

// The value of such an entry, as the stand-in writes one.
std::wstring handleValue(const std::wstring& entry) { return entry.substr(0, entry.find(L' ')); }

std::wstring hexValue(HANDLE h) {
    wchar_t text[32];
    std::swprintf(text, 32, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(h)));
    return text;
}

// `given` as a child of the launcher must see it: one entry per name, compared without regard to
// case, the last one winning, ordered by upper-cased name.
std::vector<std::wstring> expectedChildEnvironment(const std::vector<std::wstring>& given) {
    std::vector<std::wstring> kept;
    for (auto it = given.rbegin(); it != given.rend(); ++it) {
        const std::wstring name = upper(entryName(*it));
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const std::wstring& k) { return upper(entryName(k)) == name; })) {
            kept.push_back(*it);
        }
    }
    std::sort(kept.begin(), kept.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(entryName(a)) < upper(entryName(b)); });
    return kept;
}

TEST(Open, ChildGetsTheExactRequest) {
    const Sandbox box;
    // A file handle that the launcher inherits; its child must not.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const std::wstring probePath = box.path(L"probe");
    const Handle probe(CreateFileW(probePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(probe.valid());

    // Unsorted, with names that differ only in case, drive directories, empty values, "a_b" and
    // "ab", which sort one way when upper-cased and the other way when lower-cased, "zeta" and
    // "_X" likewise, and names that differ only in their last character or are one letter long.
    std::vector<std::wstring> given = box.environment(box.bin());
    for (const wchar_t* entry :
         {L"Dup=1", L"zeta=last", L"=D:=D:\\zor", L"DUP=2", L"a_b=underscore", L"ab=letters", L"=C:=C:\\windows",
          L"EMPTY=", L"path_ext_like=.X", L"dup=3", L"Zeta=Last", L"_X=x", L"A2=2", L"A1=1", L"B=b", L"A=a"}) {
        given.emplace_back(entry);
    }
    given.push_back(L"ZOR_STANDIN_PROBE_HANDLE=" + std::to_wstring(reinterpret_cast<ULONG_PTR>(probe.get())));
    given.push_back(L"ZOR_STANDIN_PROBE_PATH=" + probePath);
    given.emplace_back(L"ZOR_STANDIN_LIST_HANDLES=1");

    // Started directly and inheriting nothing, the stand-in shows the inheritable handles a
    // process has of its own. Started directly inheriting everything, it shows what the system
    // does to a block on its own, and that the probes work: it sees the handle it inherited,
    // and lists it.
    Start alone{standinPath, L"rundll32.exe", given, box.cwd(), {}, {}};
    alone.inherit = false;
    EXPECT_EQ(runToEnd(alone).exitCode, 0U);
    std::vector<StandinRun> r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    std::vector<std::wstring> own;
    for (const std::wstring& entry : inheritableHandles(r[0])) {
        own.push_back(whatHandle(entry));
    }
    box.clearRecord();
    const Outcome direct = runToEnd({standinPath, L"rundll32.exe", given, box.cwd(), {}, {}});
    EXPECT_EQ(direct.exitCode, 0U) << describe(direct);
    r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    const StandinRun control = r[0];
    EXPECT_EQ(control[L"probe"], L"inherited");
    const std::vector<std::wstring> controlHandles = inheritableHandles(control);
    EXPECT_TRUE(std::any_of(controlHandles.begin(), controlHandles.end(),
                            [&](const std::wstring& e) { return handleValue(e) == hexValue(probe.get()); }))
        << "the inherited probe is not among the inheritable handles listed: " << toUtf8(control[L"inheritable"]);
    box.clearRecord();

    const Outcome o = runToEnd(box.launch(given));
    expectSucceeded(o);
    box.expectRanOnce(box.bin() + L"\\rundll32.exe");
    r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    const StandinRun& child = r[0];

    EXPECT_EQ(toUtf8(child[L"currentDirectory"]), toUtf8(box.cwd()));
    // Standard handles: the null device, as the stand-in sees it when it opens NUL itself, and
    // nothing that leads back to this test.
    EXPECT_EQ(toUtf8(child[L"stdin"]), toUtf8(child[L"nul"] + L" read=eof"));
    EXPECT_EQ(toUtf8(child[L"stdout"]), toUtf8(child[L"nul"] + L" write=all"));
    EXPECT_EQ(toUtf8(child[L"stderr"]), toUtf8(child[L"nul"] + L" write=all"));
    EXPECT_NE(child[L"probe"], L"inherited");
    // And it inherited those three and nothing else: its inheritable handles, beyond those of a
    // process that inherits nothing, are its standard handles, each the null device.
    const std::wstring nulName = child[L"nul"].substr(std::min(child[L"nul"].find(L"name="), child[L"nul"].size()) + 5);
    std::vector<std::wstring> inherited;
    for (const std::wstring& entry : inheritableHandles(child)) {
        const auto at = std::find(own.begin(), own.end(), whatHandle(entry));
        if (at != own.end()) {
            own.erase(at);
        } else {
            inherited.push_back(handleValue(entry) + L" " + whatHandle(entry));
        }
    }
    std::sort(inherited.begin(), inherited.end());
    std::vector<std::wstring> standard;
    for (std::size_t at = 0, end = 0; at < child[L"handles"].size(); at = end + 1) {
        end = std::min(child[L"handles"].find(L' ', at), child[L"handles"].size());
        standard.push_back(child[L"handles"].substr(at, end - at) + L" File " + nulName);
    }
    std::sort(standard.begin(), standard.end());
    const auto lines = [](const std::vector<std::wstring>& entries) {
        std::string text;
        for (const std::wstring& e : entries) {
            text += toUtf8(e) + "\n";
        }
        return text;
    };
    EXPECT_EQ(lines(inherited), lines(standard)) << "all inheritable handles: " << toUtf8(child[L"inheritable"]);

    const std::vector<std::wstring> wine = systemAdditions(given, control);
    std::vector<std::wstring> seen;
    std::vector<std::wstring> systemRoots;
    for (const std::wstring& entry : child.environment) {
        const std::wstring name = upper(entryName(entry));
        if (name == L"SYSTEMROOT") {
            systemRoots.push_back(entry);
        }
        if (std::find(wine.begin(), wine.end(), name) == wine.end()) {
            seen.push_back(entry);
        }
    }
    std::vector<std::wstring> expected;
    for (const std::wstring& entry : expectedChildEnvironment(given)) {
        if (std::find(wine.begin(), wine.end(), upper(entryName(entry))) == wine.end()) {
            expected.push_back(entry);
        }
    }
    EXPECT_EQ(lines(seen), lines(expected));
    EXPECT_EQ(lines(systemRoots), "SystemRoot=C:\\windows\n");
}

TEST(Open, ChildHasOneSystemRoot) {
    // Without one of the launcher's own, the child's is the Windows directory. (Wine gives every
    // process the same SystemRoot whatever its parent passes; Windows passes the block as it is.)
    wchar_t windows[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(n, 0U);
    struct Case {
        std::wstring entry;  // the launcher's SYSTEMROOT entry, if any
        std::wstring value;  // the child's SYSTEMROOT
    };
    for (const Case& c : {Case{L"", std::wstring(windows, n)}, Case{L"SYSTEMROOT=C:\\windows", L"C:\\windows"},
                          Case{L"systemroot=C:\\windows", L"C:\\windows"}}) {
        SCOPED_TRACE(toUtf8(c.entry));
        const Sandbox box;
        std::vector<std::wstring> env = box.environment(box.bin());
        std::erase_if(env, [](const std::wstring& e) { return e.starts_with(L"SystemRoot="); });
        if (!c.entry.empty()) {
            env.push_back(c.entry);
        }
        expectSucceeded(runToEnd(box.launch(env)));
        const std::vector<StandinRun> r = box.runs();
        ASSERT_EQ(r.size(), 1U);
        std::string found;
        for (const std::wstring& entry : r[0].environment) {
            if (upper(entryName(entry)) == L"SYSTEMROOT") {
                found += toUtf8(entry.substr(entry.find(L'=', 1) + 1)) + "\n";
            }
        }
        EXPECT_EQ(found, toUtf8(c.value) + "\n");
    }
}

TEST(Open, NamesDifferingOnlyInNonAsciiCaseAreOneVariable) {
    // Windows folds all of Unicode when it compares names, not only a-z: the last one wins.
    const Sandbox box;
    std::vector<std::wstring> env = box.environment(box.bin());
    env.insert(env.end(), {L"\u00C4X=first", L"\u00E4x=last", L"\u0434\u0432=first", L"\u0414\u0412=last"});
    expectSucceeded(runToEnd(box.launch(env)));
    const std::vector<StandinRun> r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    std::string found;
    for (const std::wstring& entry : r[0].environment) {
        if (entry.ends_with(L"=first") || entry.ends_with(L"=last")) {
            found += toUtf8(entry) + "\n";
        }
    }
    EXPECT_EQ(found, toUtf8(L"\u00E4x=last\n\u0414\u0412=last\n"));
}

TEST(Open, LauncherWaitsForTheChildToEnd) {
    const Sandbox box;
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring startedName = L"Local\\zor-test-started-" + tag;
    const std::wstring releaseName = L"Local\\zor-test-release-" + tag;
    const Handle started(CreateEventW(nullptr, TRUE, FALSE, startedName.c_str()));
    const Handle release(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    ASSERT_TRUE(started.valid() && release.valid());

    std::vector<std::wstring> env = box.environment(box.bin());
    env.push_back(L"ZOR_STANDIN_STARTED=" + startedName);
    env.push_back(L"ZOR_STANDIN_RELEASE=" + releaseName);
    Running launcher(box.launch(env));
    // The launcher ending first (it could not start the stand-in, say) is said with what it did.
    const std::array<HANDLE, 2> either{started.get(), launcher.process()};
    const DWORD first = WaitForMultipleObjects(2, either.data(), FALSE, 60 * 1000);
    if (first != WAIT_OBJECT_0) {
        SetEvent(release.get());
        const Outcome o = launcher.finish();
        FAIL() << "the stand-in did not start: "
               << (first == WAIT_OBJECT_0 + 1 ? "the launcher ended first, " + describe(o)
                                              : "nothing within 60 s; the launcher then " + describe(o));
    }
    const std::vector<StandinRun> r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    const Handle child(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(r[0][L"run"])));
    EXPECT_TRUE(child.valid()) << "error " << GetLastError();

    EXPECT_EQ(WaitForSingleObject(launcher.process(), 1000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the launcher ended while its child was still running";
    // Nothing to show yet, so no window and not even the library that makes one: the browser
    // the hand-over brings up keeps the focus, and a launch costs no more than the console's.
    HMODULE modules[256];
    DWORD size = 0;
    ASSERT_TRUE(K32EnumProcessModules(launcher.process(), modules, sizeof modules, &size)) << GetLastError();
    std::string loaded;
    for (DWORD i = 0; i < size / sizeof(HMODULE) && i < 256; ++i) {
        wchar_t name[MAX_PATH];
        const DWORD n = K32GetModuleBaseNameW(launcher.process(), modules[i], name, MAX_PATH);
        loaded += toUtf8(upper(std::wstring(name, n))) + " ";
    }
    EXPECT_EQ(loaded.find("USER32.DLL"), std::string::npos) << loaded;
    SetEvent(release.get());
    const Outcome o = launcher.finish();
    expectSucceeded(o);
    if (child.valid()) {
        EXPECT_EQ(WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0) << "the launcher ended before its child";
    }
}

TEST(Open, ChildFailureIsReportedWithTheAddress) {
    for (const unsigned code : {1U, 3U, 259U, 0xC0000005U}) {
        SCOPED_TRACE(code);
        const Sandbox box;
        std::vector<std::wstring> env = box.environment(box.bin());
        env.push_back(L"ZOR_STANDIN_EXIT=" + std::to_wstring(code));
        expectOpenFailed(runToEnd(box.launch(env)));
        box.expectRanOnce(box.bin() + L"\\rundll32.exe");
    }
}

// Another path to the folder `folder` of `box`, a different text that names the same folder: on
// Windows a junction beside it, which any user may make. Under Wine, which cannot make junctions,
// the Z: drive, which is the host's root: a folder on C: can be reached through it too.
std::wstring otherPath(const Sandbox& box, const std::wstring& folder) {
    const std::wstring junction = box.path(L"junction");
    if (test::fileExists(junction)) {
        return junction;
    }
    const DWORD made = test::makeJunction(junction, folder);
    if (made == NO_ERROR) {
        return junction;
    }
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = unixFileName == nullptr ? nullptr : unixFileName(folder.c_str());
    if (unixPath == nullptr) {
        ADD_FAILURE() << "no junction to " << toUtf8(folder) << ": error " << made;
        return folder;
    }
    std::wstring other = L"Z:" + toWide(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    std::replace(other.begin(), other.end(), L'/', L'\\');
    return other;
}

// A batch file `name` in the sandbox's folder `folder`, which runs the stand-in of "bin" with the
// arguments it was given: should it ever run, a run of the stand-in shows it.
void plantBatch(const Sandbox& box, const wchar_t* folder, const wchar_t* name) {
    CreateDirectoryW(box.path(folder).c_str(), nullptr);
    // Relative to the batch file's own folder (%~dp0), as a batch file's bytes are in the OEM code
    // page, which may not hold the sandbox's path.
    std::string up;
    for (const wchar_t c : std::wstring_view(folder)) {
        up += c == L'\\' ? "..\\" : "";
    }
    EXPECT_TRUE(test::writeFile(box.path(folder) + L"\\" + name, "@\"%~dp0..\\" + up + "bin\\rundll32.exe\" %*\r\n"));
}

// A layout of folders and an environment, and which copy of the stand-in must run.
struct SearchCase {
    const char* what;
    // Plants any further copies and returns how the launcher is started.
    std::function<Start(const Sandbox&)> arrange;
    // The path the copy that must run is started by, or empty when the launch must fail with
    // nothing run.
    std::function<std::wstring(const Sandbox&)> runs;
};

TEST(Open, ProgramSearch) {
    // Most cases start the launcher from the sandbox's "cwd" with this PATH and these extras.
    const auto with = [](std::wstring_view path, std::vector<std::wstring> extra = {}) {
        return [path = std::wstring(path), extra](const Sandbox& b) {
            std::wstring p = path;
            for (std::size_t at = p.find(L'%'); at != std::wstring::npos; at = p.find(L'%')) {
                p.replace(at, 1, b.path(L""));
            }
            std::vector<std::wstring> env = b.environment(p);
            env.insert(env.end(), extra.begin(), extra.end());
            return b.launch(env);
        };
    };
    const auto copyIn = [](std::wstring_view folder, const wchar_t* name = L"rundll32.exe") {
        return [folder = std::wstring(folder), name](const Sandbox& b) {
            CreateDirectoryW(b.path(folder).c_str(), nullptr);
            Sandbox::plant(b.path(folder), name);
        };
    };
    const auto then = [](auto prepare, auto start) {
        return [prepare, start](const Sandbox& b) {
            prepare(b);
            return start(b);
        };
    };
    const auto at = [](std::wstring_view relative) {
        return [relative = std::wstring(relative)](const Sandbox& b) { return b.path(relative); };
    };
    const auto nothing = [](const Sandbox&) { return std::wstring(); };
    // "%" in a PATH below stands for the sandbox folder followed by a backslash.
    const SearchCase cases[] = {
        {"no rundll32.exe on PATH", then(copyIn(L"other", L"other.exe"), with(L"%other")), nothing},
        {"no PATH at all",
         [](const Sandbox& b) {
             Start s = b.launch(b.environment(b.bin()));
             std::erase_if(s.environment, [](const std::wstring& e) { return e.starts_with(L"PATH="); });
             return s;
         },
         nothing},
        {"a different copy in the current directory", then(copyIn(L"cwd"), with(L"%bin")), nothing},
        {"the current directory is the PATH folder, reached by another path",
         [](const Sandbox& b) {
             Start s = b.launch(b.environment(otherPath(b, b.bin())));
             s.currentDirectory = b.bin();
             return s;
         },
         [](const Sandbox& b) { return otherPath(b, b.bin()) + L"\\rundll32.exe"; }},
        {"NoDefaultCurrentDirectoryInExePath, empty, with a copy in the current directory",
         then(copyIn(L"cwd"), with(L"%bin", {L"NoDefaultCurrentDirectoryInExePath="})), at(L"bin\\rundll32.exe")},
        {"a relative PATH entry", then(copyIn(L"cwd\\rel"), with(L"rel")), nothing},
        {"a relative PATH entry, then an absolute one to the same file", with(L"..\\bin;%bin"),
         at(L"bin\\rundll32.exe")},
        {"a relative PATH entry, then an absolute one to another copy", then(copyIn(L"other"), with(L"..\\bin;%other")),
         nothing},
        {"PATHEXT unset", with(L"%bin"), at(L"bin\\rundll32.exe")},
        {"PATHEXT=;", with(L"%bin", {L"PATHEXT=;"}), at(L"bin\\rundll32.exe")},
        {"PATHEXT without .EXE", with(L"%bin", {L"PATHEXT=.BAT"}), at(L"bin\\rundll32.exe")},
        {"the bare name before the name with an extension added",
         then(copyIn(L"bin", L"rundll32.exe.com"), with(L"%bin", {L"PATHEXT=.COM;.EXE"})), at(L"bin\\rundll32.exe")},
        {"a folder named rundll32.exe earlier on PATH",
         then(
             [](const Sandbox& b) {
                 CreateDirectoryW(b.path(L"decoy").c_str(), nullptr);
                 CreateDirectoryW(b.path(L"decoy\\rundll32.exe").c_str(), nullptr);
             },
             with(L"%decoy;%bin")),
         at(L"bin\\rundll32.exe")},
        {"a rundll32.exe that is not a program, before the stand-in on PATH",
         then(
             [](const Sandbox& b) {
                 CreateDirectoryW(b.path(L"bad").c_str(), nullptr);
                 EXPECT_TRUE(test::writeFile(b.path(L"bad\\rundll32.exe"), "not a program"));
             },
             with(L"%bad;%bin")),
         nothing},
        {"a quoted PATH entry holding a semicolon, after empty entries", then(copyIn(L"a;b"), with(L";;\"%a;b\";%bin")),
         at(L"a;b\\rundll32.exe")},
        // The name searched for is rundll32.exe, extensions are only ever added to it: a batch
        // file named rundll32.bat is never a match, wherever it is.
        {"a rundll32.bat earlier on PATH and in the current directory",
         then(
             [](const Sandbox& b) {
                 plantBatch(b, L"early", L"rundll32.bat");
                 plantBatch(b, L"cwd", L"rundll32.bat");
             },
             with(L"%early;%bin")),
         at(L"bin\\rundll32.exe")},
        // rundll32.exe.bat is one (".bat" added): in the current directory it is refused like any
        // other match there, and the copy on PATH is another file, so nothing runs.
        {"a rundll32.exe.bat in the current directory",
         then([](const Sandbox& b) { plantBatch(b, L"cwd", L"rundll32.exe.bat"); }, with(L"%bin")), nothing},
        {"a rundll32.exe.bat under a relative PATH entry",
         then([](const Sandbox& b) { plantBatch(b, L"cwd\\rel", L"rundll32.exe.bat"); }, with(L"rel;%bin")), nothing},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Sandbox box;
        const Outcome o = runToEnd(c.arrange(box));
        const std::wstring module = c.runs(box);
        if (module.empty()) {
            expectOpenFailed(o);
            box.expectNotRun();
        } else {
            expectSucceeded(o);
            box.expectRanOnce(module);
        }
    }
}

TEST(Open, ABatchFileFoundFirstOnPathIsTheFileThatRuns) {
    // The search adds ".bat" and ".cmd" to rundll32.exe like any other extension, so such a batch
    // file in an absolute PATH entry before the stand-in's is the match. Windows runs a batch file
    // only through cmd.exe, and cmd, given the launcher's command line alone, would look
    // rundll32.exe up again by its own rules. The batch file here runs nothing: it leaves a mark
    // beside itself, named from its own full path (%~f0), holding the arguments it was given, and
    // exits with the code asked for. So the mark shows that the file found ran, with the opener's
    // arguments, an empty record shows that the stand-in later on PATH did not, and the status
    // shows that the launcher waited for the batch file and took its exit code. A PATHEXT item
    // ending in a dot or a blank matches the batch file too, Windows dropping those from the name
    // it opens, and it goes through cmd.exe alike, by its own name.
    struct Case {
        const wchar_t* folder;  // blanks and parentheses survive cmd's quoting
        const wchar_t* name;
        unsigned code;
        const wchar_t* pathExt = nullptr;  // or null: unset
    };
    const Case cases[] = {
        {L"early", L"rundll32.exe.bat", 0},
        {L"early (x86) dir", L"rundll32.exe.bat", 3},
        {L"early dir", L"rundll32.exe.cmd", 0},
        {L"early", L"rundll32.exe.CMD", 5},
        {L"early", L"rundll32.exe.bat", 0, L".COM;.EXE;.BAT.;.CMD"},
        {L"early dir", L"rundll32.exe.cmd", 4, L".COM;.EXE;.BAT;.CMD "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(std::wstring(c.folder) + L"\\" + c.name + L" PATHEXT=" +
                            (c.pathExt != nullptr ? c.pathExt : L"(unset)")));
        const Sandbox box;
        const std::wstring folder = box.path(c.folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring batch = folder + L"\\" + c.name;
        // The redirection comes first, so that no digit at the end of the arguments can be taken
        // for a handle number.
        ASSERT_TRUE(
            test::writeFile(batch, "@>\"%~f0.ran\" echo %*\r\n@>\"%~f0.cmdline\" echo %CMDCMDLINE%\r\n@exit /b " +
                                       std::to_string(c.code) + "\r\n"));
        std::vector<std::wstring> env = box.environment(folder + L";" + box.bin());
        if (c.pathExt != nullptr) {
            env.push_back(std::wstring(L"PATHEXT=") + c.pathExt);
        }
        const Outcome o = runToEnd(box.launch(env));
        if (c.code == 0) {
            expectSucceeded(o);
        } else {
            expectOpenFailed(o);
        }
        box.expectNotRun();
        EXPECT_EQ(test::readFile(batch + L".ran"), toUtf8(kOpenerArguments) + "\r\n")
            << "the mark of the batch file found";
        // cmd's own command line: the system's cmd.exe told to skip the AutoRun commands (/d) and
        // to take what the outer quotes hold as the command (/s /c), the batch file quoted inside
        // them. The batch file writes it in the OEM code page, which may not hold the sandbox's
        // path, so only its ASCII ends are compared.
        const std::string cmdline = test::readFile(batch + L".cmdline").value_or("");
        if (!test::relaxedUnderWine("cmd.exe's command line as a batch file sees it (CMDCMDLINE)",
                                    "Wine's cmd leaves CMDCMDLINE unset")) {
            EXPECT_TRUE(cmdline.starts_with("cmd.exe /d /s /c \"\"")) << cmdline;
            EXPECT_TRUE(cmdline.ends_with(toUtf8(std::wstring(c.name) + L"\" " + kOpenerArguments + L"\"\r\n")))
                << cmdline;
        }
    }
}

TEST(Open, CmdRunningABatchFileOpensNoConsoleWindow) {
    // cmd.exe, which runs a batch file found, is a console program. zor-terminalw.exe has no
    // console for it to share, and Windows gives a console program started without one a new
    // console with a window the user sees, unless told to give it none (CREATE_NO_WINDOW). The
    // console program shares its own console with cmd.exe, as with any console program it starts.
    // The batch file runs the stand-in, which records its parent's console: cmd.exe's.
    const Sandbox box;
    plantBatch(box, L"early", L"rundll32.exe.bat");
    std::vector<std::wstring> env = box.environment(box.path(L"early") + L";" + box.bin());
    env.push_back(L"ZOR_STANDIN_PARENT_CONSOLE=1");
    Running launcher(box.launch(env));
    const DWORD launcherId = GetProcessId(launcher.process());
    expectSucceeded(launcher.finish());
    const std::vector<StandinRun> r = box.runs();
    ASSERT_EQ(r.size(), 1U) << "runs of the stand-in the batch file starts";
    const std::wstring console = r[0][L"parentConsole"];
    ASSERT_TRUE(console.starts_with(L"window=")) << "cmd.exe has no console: " << toUtf8(console);
    const std::wstring window = console.substr(7, console.find(L' ') - 7);
    std::vector<DWORD> sharing;
    const std::wstring list = console.substr(console.find(L"processes=") + 10);
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find(L' ', at);
        sharing.push_back(std::wcstoul(list.substr(at, end - at).c_str(), nullptr, 10));
        at = end == std::wstring::npos ? list.size() : end + 1;
    }
    const bool shared = std::find(sharing.begin(), sharing.end(), launcherId) != sharing.end();
    // The console program started here always has a console on Windows: this test's, or one
    // without a window (Running). Under Wine it has one only when this test has one. The GUI
    // program never has one on Windows; Wine hands it its parent's, this test's, when there is one.
    const bool launcherHasConsole =
        gui ? shared && test::relaxedUnderWine("a GUI program without a console",
                                               "Wine hands a GUI program its parent's console, so zor-terminalw.exe "
                                               "shares this test's with cmd.exe, and no console is made")
            : hasConsole || !test::relaxedUnderWine("a console program sharing its console with cmd.exe",
                                                    "Wine gives a program a console only when it starts on a "
                                                    "terminal; this run did not, so the launcher has none");
    if (!launcherHasConsole) {
        // The console Windows makes without a window has none to report (GetConsoleWindow).
        EXPECT_EQ(toUtf8(window), "0x0") << "cmd.exe, started by a launcher without a console, has a console window ("
                                         << toUtf8(console) << ")";
        EXPECT_FALSE(shared) << "the launcher is attached to a console: " << toUtf8(console);
    } else if (!shared && !(list.starts_with(L"error") &&
                            test::relaxedUnderWine("the processes sharing cmd.exe's console",
                                                   "Wine cannot list the processes attached to a console"))) {
        ADD_FAILURE() << "cmd.exe does not share the console program's console (process " << launcherId
                      << "): " << toUtf8(console);
    }
}

TEST(Boxes, ACoveredIconNamesTheWindowOverIt) {
    // A box's icon is read from the screen, so a window over it (a first-logon privacy screen,
    // say) reads as an unknown icon: the failure then names that window, its class and its
    // process. Here a box of this test's own is read under a window of this test's own, and then
    // without it.
    const OwnBox own;
    ASSERT_NE(own.box(), nullptr) << "the test's own box did not show";
    {
        const Cover cover(own.box());
        ASSERT_NE(cover.window(), nullptr) << "the cover was not made: error " << GetLastError();
        ASSERT_TRUE(cover.onScreen()) << "the screen did not show the cover, a black window over the box, within 10 s";
        const ShownBox covered = readBox(own.box());
        std::printf("a box under the test's cover: %s icon; %s\n", covered.icon.c_str(), covered.coveredBy.c_str());
        EXPECT_EQ(covered.icon, "unknown");
        wchar_t module[MAX_PATH];
        const std::wstring self(module, GetModuleFileNameW(nullptr, module, MAX_PATH));
        const std::string name = toUtf8(self.substr(self.find_last_of(L'\\') + 1));
        for (const std::string& part : {"class \"" + toUtf8(Cover::kClass) + "\"", std::string("\"zor-test cover\""),
                                        "of process " + std::to_string(GetCurrentProcessId()) + " (", name + ")"}) {
            EXPECT_NE(covered.coveredBy.find(part), std::string::npos) << part << " in: " << covered.coveredBy;
        }
    }
    const ShownBox bare = readBox(own.box());
    EXPECT_EQ(bare.icon, "information");
    EXPECT_EQ(bare.coveredBy, "");
}

TEST(Open, PathEntryByItsShortName) {
    // The current directory holds the stand-in, and PATH names the same folder by its 8.3 short
    // name: the same file, so it is run, by the path the PATH entry gives.
    const Sandbox box;
    const std::wstring shortBin = test::shortPath(box.bin());
    if (shortBin.empty() || test::sameText(shortBin, box.bin())) {
        GTEST_SKIP() << "the volume of " << toUtf8(box.bin()) << " gives its folders no 8.3 short names";
    }
    Start s = box.launch(box.environment(shortBin));
    s.currentDirectory = box.bin();
    expectSucceeded(runToEnd(s));
    box.expectRanOnce(shortBin + L"\\rundll32.exe");
}

TEST(Open, ALinkInTheCurrentDirectoryIsNotTheProgram) {
    // A symbolic link in the current directory that leads to the stand-in on PATH is still a
    // match in an unsafe place, and a link is not the file it leads to: whoever may write the
    // current directory may point it elsewhere later. So nothing runs.
    const Sandbox box;
    if (test::volumeHasReparsePoints(box.cwd()) == false) {
        GTEST_SKIP() << "the volume of " << toUtf8(box.cwd())
                     << " holds no symbolic links: its file system has no reparse points (FAT, exFAT, Wine's drives)";
    }
    const std::wstring link = box.cwd() + L"\\rundll32.exe";
    const DWORD made = test::makeFileSymlink(link, box.bin() + L"\\rundll32.exe");
    if (made == ERROR_PRIVILEGE_NOT_HELD) {
        GTEST_SKIP() << "this process may not create symbolic links on this machine (neither Developer Mode "
                        "nor an elevated process)";
    }
    ASSERT_EQ(made, DWORD{NO_ERROR}) << "CreateSymbolicLinkW failed";
    BY_HANDLE_FILE_INFORMATION through{};
    const Handle followed(CreateFileW(link.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if ((!followed.valid() || !GetFileInformationByHandle(followed.get(), &through)) &&
        test::relaxedUnderWine("a symbolic link in the current directory",
                               "Wine 8 makes a link that does not lead to its target")) {
        GTEST_SKIP() << "Wine made a symbolic link that does not lead to its target";
    }
    ASSERT_TRUE(followed.valid()) << "the link does not lead to the stand-in: error " << GetLastError();
    expectOpenFailed(runToEnd(box.launch(box.environment(box.bin()))));
    box.expectNotRun();
}

// What a child started with `out` as its standard output and creation `flags` finds there, as the
// stand-in records it.
std::wstring childStdout(const Sandbox& box, HANDLE out, DWORD flags) {
    box.clearRecord();
    runToEnd({standinPath, L"rundll32.exe", box.environment(box.bin()), box.cwd(), StdChoice::given(out), {}, flags});
    const std::vector<StandinRun> r = box.runs();
    box.clearRecord();
    return r.size() == 1 ? r[0][L"stdout"] : L"<no single run>";
}

void expectVersionFails(const Sandbox& box, HANDLE out, DWORD flags, const std::string& error) {
    const Outcome o = runToEnd({launcherPath,
                                L"zor-terminal.exe --version",
                                box.environment(box.bin()),
                                box.cwd(),
                                StdChoice::given(out),
                                {},
                                flags});
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 1U) << describe(o);
    EXPECT_EQ(o.err, error + "\n");
    box.expectNotRun();
}

TEST(Version, WriteFailureNamesStandardOutputAndTheSystemMessage) {
    const Sandbox box;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const std::wstring readOnlyPath = box.path(L"read-only.txt");
    ASSERT_TRUE(test::writeFile(readOnlyPath, ""));
    const Handle readOnly(
        CreateFileW(readOnlyPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(readOnly.valid());
    test::Pipe closed = test::makePipe(true);
    closed.read.reset();

    struct Case {
        const char* what;
        HANDLE handle;
        DWORD flags;
        std::wstring childSees;  // how the stand-in describes such a standard output
    };
    std::vector<Case> cases{
        {"a pipe without a reader", closed.write.get(), 0, L"type=pipe"},
        {"a read-only file", readOnly.get(), 0, L"type=disk"},
        // A console program that has no console of its own keeps a null handle as it is given.
        {"a null handle, the launcher without a console", nullptr, DETACHED_PROCESS, L"none"},
    };
    // A console program that shares its parent's console keeps it too. One that gets a new console,
    // as it does when its parent has none, gets that console's handles in place of a null one.
    if (hasConsole) {
        cases.push_back({"a null handle, the launcher sharing this test's console", nullptr, 0, L"none"});
    } else if (!test::relaxedUnderWine("a null standard output in a launcher sharing this test's console",
                                       "Wine gives a program a console only when it starts on a terminal; this "
                                       "run did not, so only a launcher without a console is checked")) {
        ADD_FAILURE() << "this test runs attached to no console, so a launcher sharing its console cannot be checked: "
                         "run it from a Command Prompt, or through run-tests.cmd, which gives every test program one";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message is whatever this system says for the error such a write gives here.
        const DWORD code = test::writeError(c.handle);
        ASSERT_NE(code, DWORD{NO_ERROR});
        const std::string message = test::systemMessage(code);
        ASSERT_FALSE(message.empty()) << "no system message for error " << code;
        const std::wstring seen = childStdout(box, c.handle, c.flags);
        ASSERT_TRUE(seen.starts_with(c.childSees)) << "a child gets " << toUtf8(seen);
        expectVersionFails(box, c.handle, c.flags, "write /dev/stdout: " + message);
    }
    EXPECT_EQ(test::readFile(readOnlyPath), "");
}

TEST(Version, InvalidStandardOutputIsAnInvalidArgument) {
    // Windows hands a child the standard handles it is given as they are, INVALID_HANDLE_VALUE too.
    const Sandbox box;
    const std::wstring seen = childStdout(box, INVALID_HANDLE_VALUE, 0);
    if (seen != L"invalid" &&
        test::relaxedUnderWine("an invalid standard output handle",
                               "Wine hands a child a null handle in place of INVALID_HANDLE_VALUE, "
                               "so the launcher cannot be given one")) {
        GTEST_SKIP() << "a child that was given INVALID_HANDLE_VALUE as standard output sees \"" << toUtf8(seen)
                     << "\" under Wine";
    }
    ASSERT_EQ(toUtf8(seen), "invalid") << "what a child given INVALID_HANDLE_VALUE as standard output sees";
    expectVersionFails(box, INVALID_HANDLE_VALUE, 0, "invalid argument");
}

TEST(CommandLine, FailingStandardErrorDoesNotChangeTheExitStatus) {
    const Sandbox box;
    test::Pipe closed = test::makePipe(true);
    closed.read.reset();
    for (const HANDLE err : {closed.write.get(), HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        SCOPED_TRACE(reinterpret_cast<ULONG_PTR>(err));
        Outcome o = runToEnd(
            {launcherPath, L"zor-terminal.exe -v", box.environment(box.bin()), box.cwd(), {}, StdChoice::given(err)});
        EXPECT_EQ(o.exitCode, 1U) << describe(o);
        EXPECT_EQ(o.out, "");
        std::vector<std::wstring> env = box.environment(box.bin());
        env.emplace_back(L"ZOR_STANDIN_EXIT=3");
        o = runToEnd({launcherPath, L"zor-terminal.exe", env, box.cwd(), {}, StdChoice::given(err)});
        EXPECT_EQ(o.exitCode, 1U) << describe(o);
        EXPECT_EQ(o.out, "");
        o = runToEnd({launcherPath,
                      L"zor-terminal.exe --version",
                      box.environment(box.bin()),
                      box.cwd(),
                      {},
                      StdChoice::given(err)});
        EXPECT_EQ(o.exitCode, 0U) << describe(o);
        EXPECT_EQ(o.out, kVersionText);
    }
}

TEST(LeanRuntime, FatalFailuresAreOneLineOnStandardErrorAndStatusOne) {
    // The probe links the launcher's own lean runtime and runs into each failure on purpose.
    struct Case {
        const wchar_t* name;
        std::string line;
    };
    // The probe's long text is 300 digits, "0123456789" over and over. The line holds 256 bytes:
    // the text is cut where 255 are filled, and the line feed still ends it.
    std::string digits;
    while (digits.size() < 300) {
        digits += "0123456789";
    }
    const std::string prefix = "internal error: ";
    for (const Case& c : {
             Case{L"allocate", "out of memory\n"},
             Case{L"array", "out of memory\n"},
             Case{L"at", "internal error: vector::_M_range_check: out of range\n"},
             Case{L"substr", "internal error: basic_string::substr: out of range\n"},
             Case{L"function", "internal error: call of an empty std::function\n"},
             Case{L"terminate", "internal error: terminate called\n"},
             Case{L"long", prefix + digits.substr(0, 255 - prefix.size()) + "\n"},
             Case{L"lines", "internal error: first line\n"},
         }) {
        SCOPED_TRACE(toUtf8(c.name));
        const Outcome o = runToEnd({probePath, std::wstring(L"fatal_probe.exe ") + c.name, {L"ZOR=1"}, L"", {}, {}});
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.exitCode, 1U) << describe(o);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.line);
    }
}

// The way every test program starts a program (processes.h), checked with the stand-in started
// directly and through the launcher, which waits for it: what the program inherits, its standard
// input, the time limit, and the error of a start that failed.

// The stand-in's environment as a Unicode block.
std::wstring environmentBlock(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry + L'\0';
    }
    return block + L'\0';
}

TEST(Runner, InputIsTheNullDeviceAndOnlyListedHandlesAreInherited) {
    const Sandbox box;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const std::wstring probePath = box.path(L"probe");
    const Handle probe(CreateFileW(probePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(probe.valid());
    std::vector<std::wstring> env = box.environment(box.bin());
    env.push_back(L"ZOR_STANDIN_PROBE_HANDLE=" + std::to_wstring(reinterpret_cast<ULONG_PTR>(probe.get())));
    env.push_back(L"ZOR_STANDIN_PROBE_PATH=" + probePath);
    env.emplace_back(L"ZOR_STANDIN_LIST_HANDLES=1");
    const std::wstring block = environmentBlock(env);
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "the inheritable probe listed" : "the inheritable probe not listed");
        box.clearRecord();
        test::Launch launch{standinPath, L"rundll32.exe", box.cwd(), block.data()};
        launch.output = test::Output::Pipes;
        if (listed) {
            launch.inherited = {probe.get()};
        }
        const test::Finished run = test::run(launch);
        ASSERT_TRUE(run.started) << "error " << run.startError;
        EXPECT_EQ(run.exitCode, 0U);
        EXPECT_EQ(run.jobError, DWORD{0}) << "the stand-in ran outside its job";
        // The stand-in writes a line to each of its outputs, each through a pipe of its own.
        EXPECT_EQ(run.out, "stand-in output\n");
        EXPECT_EQ(run.err, "stand-in output\n");
        const std::vector<StandinRun> r = box.runs();
        ASSERT_EQ(r.size(), 1U);
        StandinRun child = r[0];
        EXPECT_EQ(toUtf8(child[L"stdin"]), toUtf8(child[L"nul"] + L" read=eof"));
        if (listed) {
            EXPECT_EQ(toUtf8(child[L"probe"]), "inherited");
        } else {
            EXPECT_NE(toUtf8(child[L"probe"]), "inherited") << "a handle that was not listed was inherited";
        }
        const std::vector<std::wstring> handles = inheritableHandles(child);
        EXPECT_EQ(std::any_of(handles.begin(), handles.end(),
                              [&](const std::wstring& e) { return whatHandle(e).ends_with(L"\\probe"); }),
                  listed)
            << "the inheritable handles it holds: " << toUtf8(child[L"inheritable"]);
    }
}

TEST(Runner, TheTimeLimitEndsTheProgramWithWhatItStarted) {
    // The launcher waits for the stand-in it started, and the stand-in waits for an event that is
    // never set: past the limit both must be gone, the stand-in too, which the runner never saw.
    const Sandbox box;
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring startedName = L"Local\\zor-test-runner-started-" + tag;
    const std::wstring releaseName = L"Local\\zor-test-runner-release-" + tag;
    const Handle started(CreateEventW(nullptr, TRUE, FALSE, startedName.c_str()));
    const Handle release(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    ASSERT_TRUE(started.valid() && release.valid());
    std::vector<std::wstring> env = box.environment(box.bin());
    env.push_back(L"ZOR_STANDIN_STARTED=" + startedName);
    env.push_back(L"ZOR_STANDIN_RELEASE=" + releaseName);
    const std::wstring block = environmentBlock(env);
    test::Launch launch{launcherPath, L"zor-terminal.exe", box.cwd(), block.data()};
    launch.output = test::Output::Pipes;
    // Short, and still no race: the runner is asked for the end only once the stand-in runs.
    launch.limitMs = 1000;
    test::Process launcher = test::start(launch);
    ASSERT_TRUE(launcher.started()) << "error " << launcher.startResult().startError;
    EXPECT_EQ(launcher.startResult().jobError, DWORD{0}) << "the launcher runs outside its job";
    const std::array<HANDLE, 2> either{started.get(), launcher.handle()};
    const DWORD first = WaitForMultipleObjects(2, either.data(), FALSE, 60 * 1000);
    ASSERT_EQ(first, WAIT_OBJECT_0) << "the stand-in did not start";
    const std::vector<StandinRun> r = box.runs();
    ASSERT_EQ(r.size(), 1U);
    const Handle child(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(r[0][L"run"])));
    ASSERT_TRUE(child.valid()) << "error " << GetLastError();

    const test::Finished run = launcher.finish();
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, test::kStoppedExitCode);
    EXPECT_EQ(run.jobProcesses, DWORD{2}) << "the processes of the launcher's job: the launcher and the stand-in";
    // Ended with its job: a stand-in left alone would wait a minute for its release.
    EXPECT_EQ(WaitForSingleObject(child.get(), 10 * 1000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the launcher's child outlived the time limit";
    SetEvent(release.get());
}

TEST(Runner, AStartThatFailsKeepsTheStepAndItsError) {
    const Sandbox box;
    struct Case {
        const char* what;
        test::Output output;
        std::wstring outputFile;
        std::wstring program;
        test::StartStep step;
        DWORD error;
    };
    const Case cases[] = {
        {"a program that is not there", test::Output::Pipes, L"", box.path(L"missing.exe"), test::StartStep::Create,
         ERROR_FILE_NOT_FOUND},
        {"an output file in a folder that is not there", test::Output::File, box.path(L"missing\\output.log"),
         standinPath, test::StartStep::OutputFile, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Launch launch{c.program, L"rundll32.exe", box.cwd()};
        launch.output = c.output;
        launch.outputFile = c.outputFile;
        const test::Finished run = test::run(launch);
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.failedStep, c.step);
        EXPECT_EQ(run.startError, c.error) << test::systemMessage(run.startError);
    }
    box.expectNotRun();
}

}  // namespace
}  // namespace zor

// The console program's standard streams and the lean runtime's probe have no counterpart in the
// GUI program, whose texts are message boxes: a --gui run leaves these out by itself, and the
// runner's cases too: they check the tests' own way of starting a program, the same in both runs.
constexpr const char* kConsoleOnly =
    "Version.*:LeanRuntime.*:CommandLine.VersionGoesToAFileAsTheExactBytes:"
    "CommandLine.FailingStandardErrorDoesNotChangeTheExitStatus:Runner.*";

// Cases of the --gui run alone.
constexpr const char* kGuiOnly = "Boxes.*";

// The wide command line: Windows hands a narrow argv in the ANSI code page, which cannot carry
// every letter a folder's name may have.
int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring_view(argv[1]) == L"--gui") {
        zor::gui = true;
        argv[1] = argv[0];
        --argc;
        ++argv;
        // Wine starts its desktop process for the first program that asks for a window, and that
        // process keeps what its starter let children inherit. Started by a launcher under test,
        // it would hold the test's pipe to that launcher open, and reading the pipe to its end
        // would wait forever; started here, before any pipe exists, it holds none of them. On
        // Windows the desktop always exists and this only returns its handle.
        GetDesktopWindow();
    }
    const auto setup = [](wchar_t** args, int) {
        zor::boxImageFolder = zor::environmentValue(L"ZOR_TEST_BOX_IMAGES");
        // CTest hands over host paths; under Wine "/x/y" is the same as "\x\y" on the current drive.
        const auto fullPath = [](std::wstring p) {
            std::replace(p.begin(), p.end(), L'/', L'\\');
            std::wstring full(GetFullPathNameW(p.c_str(), 0, nullptr, nullptr), L'\0');
            const DWORD n =
                full.empty() ? 0 : GetFullPathNameW(p.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            full.resize(n < full.size() ? n : 0);
            return full;
        };
        zor::hasConsole = zor::test::hasConsole();
        zor::launcherPath = fullPath(args[0]);
        zor::standinPath = fullPath(args[1]);
        zor::probePath = fullPath(args[2]);
        return true;
    };
    // Any filter given still applies; the other kind's cases are left out of it.
    return zor::test::runTests(argc, argv,
                               {"end_to_end_test.exe [--gui] LAUNCHER_EXE STANDIN_EXE FATAL_PROBE_EXE [gtest flags]", 3,
                                3, setup, zor::gui ? kConsoleOnly : kGuiOnly});
}
