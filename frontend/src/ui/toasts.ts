// Short titled messages in the polite live region #toast-stack; the newest at
// the bottom, each removed by its own timer.

const TOAST_LIFETIME_MS = 5200;

export function showToast(title: string, body = "", isError = false): void {
  const stack = document.getElementById("toast-stack");
  if (!stack) return;
  const toast = document.createElement("div");
  toast.className = isError ? "toast error" : "toast";
  const heading = document.createElement("strong");
  heading.textContent = title;
  const text = document.createElement("span");
  text.textContent = body;
  toast.append(heading, text);
  stack.append(toast);
  setTimeout(() => toast.remove(), TOAST_LIFETIME_MS);
}
