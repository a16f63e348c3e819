// Stand-in for rundll32.exe in the benchmark: exits at once with success, so a launch measures
// the launcher and process creation, not a browser.
int main() { return 0; }
