<#
Runs the test programs built on Linux on a Windows PC: every *_tests.exe in a folder, one after the
other, with the testbed's programs beside them (the folder's testbed\ and ..\signed_installers, as
scripts/test leaves them in build/). Prints each program's result and exits with the number of
programs that failed (a crash counts as a failure, and so does a program still running after
-TimeoutSeconds, default 900, which is then ended with its children); with no test program in the
folder it exits with 1.

    powershell -ExecutionPolicy Bypass -File scripts\test-windows.ps1 [-Bin build\bin] [-TimeoutSeconds 900] [gtest arguments...]

for example `... -Bin D:\kvr\bin --gtest_filter=Util*`. Tests that need the Linux host or the test
prefix of Wine skip themselves and say why ("Wine only: ...").
#>
# Only -Bin takes a place: left to itself PowerShell gives every parameter one in turn, so a second
# bare argument would be taken for -TimeoutSeconds and fail as a number instead of reaching gtest.
param(
  [Parameter(Position = 0)][string]$Bin = (Join-Path $PSScriptRoot '..\build\bin'),
  [ValidateRange(1, 2147483)][int]$TimeoutSeconds = 900,
  [Parameter(ValueFromRemainingArguments = $true)][string[]]$TestArguments = @()
)

$ErrorActionPreference = 'Stop'
$folder = (Resolve-Path -LiteralPath $Bin).Path
$programs = @(Get-ChildItem -LiteralPath $folder -Filter '*_tests.exe' -File | Sort-Object Name)
if ($programs.Count -eq 0) {
  Write-Host "test-windows: no *_tests.exe in $folder"
  exit 1
}
foreach ($needed in @('testbed', '..\signed_installers')) {
  if (-not (Test-Path -LiteralPath (Join-Path $folder $needed))) {
    Write-Host "test-windows: $(Join-Path $folder $needed) is missing; the tests that use it will fail"
  }
}

# A release check no test answers itself goes to a closed port of this PC and fails at once: the tests
# never ask GitHub.
if (-not $env:KVR_UPDATE_API) { $env:KVR_UPDATE_API = 'https://127.0.0.1:9/no-release-check-in-tests' }

$failed = @()
Push-Location -LiteralPath $folder
try {
  foreach ($program in $programs) {
    Write-Host "test-windows: $($program.Name)"
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    # Started as a .NET process, not through PowerShell's call operator: the run can be given a time
    # limit, and the program's output goes straight to this console, which Windows PowerShell 5.1
    # would otherwise turn into error records once redirected.
    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = $program.FullName
    # Quoted the way the C runtime splits a command line: backslashes before a quote, or before the
    # closing quote (a folder ending in \), are doubled, so each argument arrives whole.
    $start.Arguments = ($TestArguments | ForEach-Object { '"' + ($_ -replace '(\\*)"', '$1$1\"' -replace '(\\+)$', '$1$1') + '"' }) -join ' '
    $start.WorkingDirectory = $folder
    $start.UseShellExecute = $false
    $process = [System.Diagnostics.Process]::Start($start)
    if ($process.WaitForExit($TimeoutSeconds * 1000)) {
      $code = $process.ExitCode
    } else {
      # A test that never ends would otherwise hold the whole run; its children go with it.
      # Run as a process too: through the call operator Windows PowerShell 5.1 makes taskkill's error
      # output (the program ended on its own meanwhile) an error record, which 'Stop' ends the run on.
      $kill = [System.Diagnostics.Process]::Start('taskkill.exe', "/T /F /PID $($process.Id)")
      $kill.WaitForExit()
      $process.WaitForExit()
      Write-Host "test-windows: $($program.Name) still ran after $TimeoutSeconds s and was ended"
      $code = -1
    }
    $seconds = [math]::Round($watch.Elapsed.TotalSeconds)
    if ($code -eq 0) {
      Write-Host "test-windows: $($program.Name) passed ($seconds s)"
    } else {
      Write-Host ("test-windows: $($program.Name) FAILED with exit code $code (0x{0:X8}, $seconds s)" -f $code)
      $failed += $program.Name
    }
  }
} finally {
  Pop-Location
}

Write-Host "test-windows: $($programs.Count - $failed.Count) of $($programs.Count) test programs passed"
if ($failed.Count -gt 0) { Write-Host "test-windows: failed: $($failed -join ', ')" }
exit $failed.Count
