// The Windows reader command: PowerShell lists the texts of the client's
// chat view through UI Automation, or, when that finds none, through MSAA on
// the client's embedded browser render windows. Output: one line per text,
// "<control type>\t<name>" in UTF-8 without byte-order mark; exit 2 with
// "NO_WINDOW" when the process has no top-level window, exit 4 with
// "NO_ACCESSIBLE_CONTENT windows=<n>" when neither path found a text.
#include <string>

#include "jd_client/jd_accessibility_reader.h"

namespace lumora::jd_client {
namespace {

// Replaced as plain text before PowerShell sees the script, so it is not a PowerShell variable. It
// has to be spelled here exactly as in the script, and no variable in the script may have a name
// that begins with it, or the front of that name would be replaced as well.
constexpr std::string_view kProcessIdMarker = "$PROCESS_ID";

// The first Document element found in the process's windows supplies the Text and Custom elements.
// If there are none, the embedded C# class walks the accessible objects of the render windows,
// where child id 0 means the object itself and children count from 1. Its limits on lines, depth
// and children bound the walk through a huge or circular tree. Both paths turn CR, LF and TAB
// within a name into spaces, because parse_accessibility_output splits on them. The closing '@ of
// the here-string must stay at the start of its line, or PowerShell does not end the string there.
constexpr std::string_view kReaderScript = R"ps1($ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
$targetPid = $PROCESS_ID
$root = [System.Windows.Automation.AutomationElement]::RootElement
$pidCondition = New-Object System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::ProcessIdProperty, $targetPid)
$windows = $root.FindAll([System.Windows.Automation.TreeScope]::Children, $pidCondition)
if ($windows.Count -eq 0) { [Console]::Error.Write('NO_WINDOW'); exit 2 }
$documentCondition = New-Object System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::ControlTypeProperty, [System.Windows.Automation.ControlType]::Document)
$document = $null
foreach ($window in $windows) {
  $document = $window.FindFirst([System.Windows.Automation.TreeScope]::Descendants, $documentCondition)
  if ($document -ne $null) { break }
}
$elements = @()
if ($document -ne $null) {
  $textCondition = New-Object System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::ControlTypeProperty, [System.Windows.Automation.ControlType]::Text)
  $customCondition = New-Object System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::ControlTypeProperty, [System.Windows.Automation.ControlType]::Custom)
  $either = New-Object System.Windows.Automation.OrCondition($textCondition, $customCondition)
  $elements = @($document.FindAll([System.Windows.Automation.TreeScope]::Descendants, $either))
}
if ($elements.Count -eq 0) {
  Add-Type -AssemblyName Accessibility
  $source = @'
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using Accessibility;
public static class OvrenMsaaReader {
  const int MaxLines = 4000;
  const int MaxDepth = 80;
  const int MaxChildren = 4000;
  static int written;
  delegate bool EnumProc(IntPtr hwnd, IntPtr lParam);
  [DllImport("user32.dll")] static extern bool EnumWindows(EnumProc callback, IntPtr lParam);
  [DllImport("user32.dll")] static extern bool EnumChildWindows(IntPtr parent, EnumProc callback, IntPtr lParam);
  [DllImport("user32.dll")] static extern uint GetWindowThreadProcessId(IntPtr hwnd, out uint processId);
  [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern int GetClassName(IntPtr hwnd, StringBuilder name, int capacity);
  [DllImport("oleacc.dll")] static extern int AccessibleObjectFromWindow(IntPtr hwnd, uint objectId, ref Guid iid, [MarshalAs(UnmanagedType.IUnknown)] out object accessible);
  static bool IsRender(IntPtr hwnd) {
    var name = new StringBuilder(256);
    GetClassName(hwnd, name, name.Capacity);
    return name.ToString().Contains("Chrome_RenderWidgetHostHWND");
  }
  static void Emit(object value) {
    if (written >= MaxLines || value == null) return;
    var text = value.ToString();
    if (String.IsNullOrWhiteSpace(text)) return;
    text = text.Replace('\r', ' ').Replace('\n', ' ').Replace('\t', ' ').Trim();
    if (text.Length == 0) return;
    Console.Out.Write("Text\t" + text + "\n");
    written++;
  }
  static void Walk(IAccessible node, int depth) {
    if (node == null || depth > MaxDepth || written >= MaxLines) return;
    try { Emit(node.get_accName(0)); } catch { }
    int count;
    try { count = node.accChildCount; } catch { return; }
    if (count > MaxChildren) count = MaxChildren;
    for (int id = 1; id <= count && written < MaxLines; id++) {
      object child = null;
      try { child = node.get_accChild(id); } catch { }
      var accessible = child as IAccessible;
      if (accessible != null) { Walk(accessible, depth + 1); }
      else { try { Emit(node.get_accName(id)); } catch { } }
    }
  }
  public static int Read(uint processId) {
    written = 0;
    var renders = new List<IntPtr>();
    EnumWindows((top, unused) => {
      uint owner;
      GetWindowThreadProcessId(top, out owner);
      if (owner != processId) return true;
      if (IsRender(top)) renders.Add(top);
      EnumChildWindows(top, (child, none) => { if (IsRender(child)) renders.Add(child); return true; }, IntPtr.Zero);
      return true;
    }, IntPtr.Zero);
    var iid = new Guid("618736e0-3c3d-11cf-810c-00aa00389b71");
    foreach (var render in renders) {
      object found;
      if (AccessibleObjectFromWindow(render, 0xFFFFFFFC, ref iid, out found) == 0) Walk(found as IAccessible, 0);
    }
    return written;
  }
}
'@
  Add-Type -TypeDefinition $source -ReferencedAssemblies Accessibility
  $lines = [OvrenMsaaReader]::Read([uint32]$targetPid)
  if ($lines -eq 0) { [Console]::Error.Write('NO_ACCESSIBLE_CONTENT windows=' + $windows.Count); exit 4 }
  exit 0
}
foreach ($element in $elements) {
  $name = $element.Current.Name
  if ($name -eq $null) { continue }
  $name = $name.Replace("`r", ' ').Replace("`n", ' ').Replace("`t", ' ').Trim()
  if ($name.Length -eq 0) { continue }
  $type = $element.Current.ControlType.ProgrammaticName -replace '^ControlType\.', ''
  [Console]::Out.Write($type + "`t" + $name + "`n")
}
exit 0
)ps1";

}  // namespace

// Builds the command whose output parse_accessibility_output expects. The script sets UTF-8
// without a byte-order mark for a reason: a mark would stick to the first line's control type,
// which would then no longer equal "Text" or "Custom". The script stops at the first error it does
// not catch, and PowerShell then exits with 1, so the intake treats that as a failed read and does
// not take a partial list for a whole one.
AccessibilityCommand jd_accessibility_command(std::uint32_t process_id) {
  std::string script(kReaderScript);
  // Decimal digits only, so the id needs no quoting or escaping inside the script.
  const std::string id = std::to_string(process_id);
  // For process 4321 the line "$targetPid = $PROCESS_ID" becomes "$targetPid = 4321". The search
  // resumes behind the inserted digits, so replaced text is not scanned again. The script holds
  // the marker once at present; the loop lets it be used in more places.
  for (std::size_t at = script.find(kProcessIdMarker); at != std::string::npos;
       at = script.find(kProcessIdMarker, at + id.size())) {
    script.replace(at, kProcessIdMarker.size(), id);
  }
  // -Command must stay last, since PowerShell takes everything after it as script text. -NoProfile
  // keeps a user's profile script from printing lines into the output that is parsed, and
  // -NonInteractive makes a prompt fail at once, where it would otherwise wait for an answer until
  // the time limit.
  return {.program = "powershell.exe",
          .arguments = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(script)}};
}

}  // namespace lumora::jd_client
