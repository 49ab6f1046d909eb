/* Must fail to compile: musttail leaves no room for a commit before returning. */
int callee(int);
int forwards(int x) { __attribute__((musttail)) return callee(x); }
