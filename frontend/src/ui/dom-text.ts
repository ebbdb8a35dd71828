// Writes plain text into an element of the page. A write of the text it already shows is left
// out: the engine would still replace the text and lay the page out again, at every keystroke.
export function writeText(element: Node, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

// The same, for an element the page may not have.
export function setText(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) writeText(element, text);
}
