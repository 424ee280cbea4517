// A view of the wizard without a window system, for the headless tests of the dialog and its
// pages: every page is built from its dialog resource with in-memory controls that behave as
// real ones do (a disabled control takes no click, an edit refuses typing past its limit, adding
// to a list selects nothing), and message boxes answer from a script the test gives.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DialogResources.h"
#include "DialogWindow.h"
#include "QueuedDialogThread.h"
#include "Resource.h"
#include "platform/win32.h"

namespace orbex::wizard::test {

using corvisan::ControlKind;
using corvisan::WizardFont;

// The control that has the keyboard focus, of whichever fake view made it.
struct FakeFocus {
    static inline const corvisan::WizardControl* control = nullptr;
};

template <class Interface>
class FakeControl : public Interface {
public:
    void SetText(const std::wstring& text) override { m_text = text; }
    std::wstring GetText() const override { return m_text; }
    void Enable(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() const override { return m_enabled; }
    void SetFont(const WizardFont& font) override { m_font = font; }
    void Focus() override { FakeFocus::control = this; }
    bool focused() const { return FakeFocus::control == this; }
    const WizardFont& font() const { return m_font; }
    bool visible = true;

protected:
    std::wstring m_text;
    bool m_enabled = true;
    WizardFont m_font;
};

class FakeStatic : public FakeControl<corvisan::WizardControl> {};

class FakeButton : public FakeControl<corvisan::ButtonControl> {
public:
    void SetCheck(bool checked) override { m_checked = checked; }
    bool GetCheck() const override { return m_checked; }

private:
    bool m_checked = false;
};

class FakeEdit : public FakeControl<corvisan::EditControl> {
public:
    explicit FakeEdit(bool password) : masked(password) {}
    void SetLimitText(std::size_t maxCharacters) override { limit = maxCharacters; }
    // What a person's typing or pasting does: text past the limit is refused whole.
    bool Type(const std::wstring& text) {
        if (limit && text.size() > *limit) return false;
        m_text = text;
        return true;
    }
    const bool masked;
    std::optional<std::size_t> limit;
};

class FakeComboBox : public FakeControl<corvisan::ComboBoxControl> {
public:
    void ResetContent() override {
        items.clear();
        m_selected = CB_ERR;
    }
    int AddString(const std::wstring& text) override {
        items.push_back({text, 0});
        return static_cast<int>(items.size()) - 1;
    }
    void SetItemData(int index, std::intptr_t data) override {
        if (valid(index)) items[index].second = data;
    }
    std::intptr_t GetItemData(int index) const override {
        return valid(index) ? items[index].second : CB_ERR;
    }
    int GetCount() const override { return static_cast<int>(items.size()); }
    void SetCurSel(int index) override { m_selected = valid(index) ? index : CB_ERR; }
    int GetCurSel() const override { return m_selected; }
    std::wstring GetLBText(int index) const override {
        return valid(index) ? items[index].first : std::wstring();
    }
    std::vector<std::wstring> texts() const {
        std::vector<std::wstring> result;
        for (const auto& item : items) result.push_back(item.first);
        return result;
    }
    std::wstring selectedText() const { return GetLBText(m_selected); }
    // What a person's choice does.
    void Choose(const std::wstring& text) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].first == text) m_selected = static_cast<int>(i);
        }
    }
    std::vector<std::pair<std::wstring, std::intptr_t>> items;

private:
    bool valid(int index) const { return index >= 0 && index < GetCount(); }
    int m_selected = CB_ERR;
};

class FakeIpAddress : public FakeControl<corvisan::IpAddressControl> {
public:
    // Dotted text; a part that is no number from 0 to 255 leaves its field blank.
    void SetText(const std::wstring& text) override {
        fields = {};
        std::size_t start = 0;
        for (auto& field : fields) {
            if (start > text.size()) break;
            const std::size_t dot = text.find(L'.', start);
            const std::wstring part = text.substr(start, dot - start);
            start = dot == std::wstring::npos ? text.size() + 1 : dot + 1;
            if (part.empty() || part.size() > 3 ||
                part.find_first_not_of(L"0123456789") != std::wstring::npos)
                continue;
            const int value = std::stoi(part);
            if (value <= 255) field = value;
        }
    }
    std::wstring GetText() const override {
        std::wstring text;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) text += L'.';
            if (fields[i]) text += std::to_wstring(*fields[i]);
        }
        return text;
    }
    // A field above 255 is what a person typed into it.
    int GetAddress(std::array<std::uint8_t, 4>& out) const override {
        int filled = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] && *fields[i] > 255) return kOutOfRange;
            out[i] = fields[i] ? static_cast<std::uint8_t>(*fields[i]) : 0;
            if (fields[i]) ++filled;
        }
        return filled;
    }
    std::array<std::optional<int>, 4> fields;
};

class FakePage : public corvisan::PageWindow {
public:
    FakePage(int resourceId, corvisan::PageEvents& events)
        : resourceId(resourceId), m_events(events) {
        for (const corvisan::ControlResource& c : corvisan::PageControls(resourceId)) {
            std::unique_ptr<corvisan::WizardControl> control;
            switch (c.kind) {
                case ControlKind::Static:
                    control = std::make_unique<FakeStatic>();
                    break;
                case ControlKind::Radio:
                    control = std::make_unique<FakeButton>();
                    break;
                case ControlKind::Edit:
                case ControlKind::StatusLog:
                    control = std::make_unique<FakeEdit>(false);
                    break;
                case ControlKind::PasswordEdit:
                    control = std::make_unique<FakeEdit>(true);
                    break;
                case ControlKind::ComboBox:
                    control = std::make_unique<FakeComboBox>();
                    break;
                case ControlKind::IpAddress:
                    control = std::make_unique<FakeIpAddress>();
                    break;
                case ControlKind::GroupBoxBegin:
                case ControlKind::GroupBoxEnd:
                    continue;
            }
            if (c.id == IDC_STATIC) continue;
            // Labels and radios show their resource text; a field's text is its label's.
            if (c.kind == ControlKind::Static || c.kind == ControlKind::Radio) {
                control->SetText(c.text);
            }
            m_controls[c.id] = {std::move(control), c.visible};
        }
    }

    corvisan::ButtonControl& Button(int id) override { return find<FakeButton>(id); }
    corvisan::EditControl& Edit(int id) override { return find<FakeEdit>(id); }
    corvisan::ComboBoxControl& ComboBox(int id) override { return find<FakeComboBox>(id); }
    corvisan::IpAddressControl& IpAddress(int id) override { return find<FakeIpAddress>(id); }
    corvisan::WizardControl& Static(int id) override { return find<corvisan::WizardControl>(id); }
    corvisan::WizardControl& Control(int id) override { return find<corvisan::WizardControl>(id); }
    void Show(bool show) override { visible = show; }
    // The identifier of this page's control that has the focus; 0 for none.
    int focusedId() const {
        for (const auto& [id, control] : m_controls) {
            if (control.first.get() == FakeFocus::control) return id;
        }
        return 0;
    }

    FakeButton& radio(int id) { return find<FakeButton>(id); }
    FakeEdit& edit(int id) { return find<FakeEdit>(id); }
    FakeComboBox& list(int id) { return find<FakeComboBox>(id); }
    FakeIpAddress& address(int id) { return find<FakeIpAddress>(id); }
    std::wstring text(int id) { return Static(id).GetText(); }
    const WizardFont& font(int id) { return find<FakeStatic>(id).font(); }
    bool shown(int id) const { return m_controls.at(id).second; }

    // A click, as a person makes it: a disabled or hidden control takes none; a radio checks.
    bool Click(int id) {
        FakeButton& button = radio(id);
        if (!button.IsEnabled() || !shown(id)) return false;
        button.SetCheck(true);
        m_events.OnCommand(id);
        return true;
    }

    const int resourceId;
    bool visible = false;

private:
    template <class Control>
    Control& find(int id) const {
        const auto found = m_controls.find(id);
        Control* control =
            found == m_controls.end() ? nullptr : dynamic_cast<Control*>(found->second.first.get());
        if (!control) {
            throw std::logic_error("page " + std::to_string(resourceId) + " has no control " +
                                   std::to_string(id) + " of that kind");
        }
        return *control;
    }

    corvisan::PageEvents& m_events;
    std::map<int, std::pair<std::unique_ptr<corvisan::WizardControl>, bool>> m_controls;
};

struct ShownMessage {
    std::wstring text;
    UINT type;
};

class ScriptedView : public corvisan::DialogWindow {
public:
    ScriptedView() {
        FakeFocus::control = nullptr;
        title.SetText(corvisan::MainDialog().title);
        back.SetText(L"Back");
        back.Enable(false);
        next.SetText(L"Next");
        close.SetText(L"Close");
    }
    ~ScriptedView() override {
        EXPECT_TRUE(answers.empty()) << answers.size() << " message box answers left unused";
    }

    // Makes the pages and shows the dialog, as RunModal does, without running it.
    void Open(corvisan::DialogEvents& events) {
        m_events = &events;
        events.OnInitDialog();
    }
    // Runs `whileOpen` as the person in front of the dialog; -1 when told it cannot be created.
    int RunModal(corvisan::DialogEvents& events) override {
        if (cannotCreate) return -1;
        Open(events);
        if (whileOpen) whileOpen(*this);
        EXPECT_TRUE(result) << "the dialog did not end";
        return result.value_or(0);
    }
    void EndDialog(int value) override {
        EXPECT_FALSE(result) << "the dialog ended twice";
        result = value;
    }
    corvisan::ButtonControl& Button(int id) override {
        switch (id) {
            case IDC_BACK:
                return back;
            case IDC_NEXT:
                return next;
            case IDCANCEL:
                return close;
            default:
                throw std::logic_error("the dialog has no button " + std::to_string(id));
        }
    }
    corvisan::WizardControl& Static(int id) override {
        if (id != IDC_PAGE_TITLE) throw std::logic_error("the dialog has no such static");
        return title;
    }
    corvisan::PageWindow& CreatePage(int resourceId, corvisan::PageEvents& events) override {
        pages.push_back(std::make_unique<FakePage>(resourceId, events));
        return *pages.back();
    }
    int ShowMessage(const std::wstring& text, UINT type) override {
        messages.push_back({text, type});
        if (const auto shown = std::exchange(whileNextMessageShows, nullptr)) shown();
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected message box: " << std::string(text.begin(), text.end());
            return type == MB_YESNO ? IDNO : IDOK;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::unique_ptr<corvisan::DialogThread> CreateDialogThread() override {
        return std::make_unique<corvisan::QueuedDialogThread>();
    }

    FakePage& page(int resourceId) {
        for (auto& p : pages) {
            if (p->resourceId == resourceId) return *p;
        }
        throw std::logic_error("no page " + std::to_string(resourceId));
    }
    // The resource id of the one page shown; 0 when not exactly one shows.
    int shownPage() const {
        int shown = 0;
        for (const auto& p : pages) {
            if (p->visible) shown = shown ? -1 : p->resourceId;
        }
        return shown < 0 ? 0 : shown;
    }
    // A click on one of the three buttons, as a person makes it: a disabled one takes none.
    bool Click(int id) {
        if (!Button(id).IsEnabled()) return false;
        m_events->OnCommand(id);
        return true;
    }
    void PressEsc() { m_events->OnCancel(); }

    FakeStatic title;
    FakeButton back, next, close;
    std::vector<std::unique_ptr<FakePage>> pages;
    std::deque<int> answers;
    std::vector<ShownMessage> messages;
    std::optional<int> result;
    bool cannotCreate = false;
    std::function<void(ScriptedView&)> whileOpen;
    // What happens while the next message box is open, before its answer: a real box runs the
    // dialog thread's tasks meanwhile, so a test that drains them here plays that.
    std::function<void()> whileNextMessageShows;

private:
    corvisan::DialogEvents* m_events = nullptr;
};

}  // namespace orbex::wizard::test
