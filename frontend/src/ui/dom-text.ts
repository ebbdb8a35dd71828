// Writes plain text into an element of the page, if the page has it.
export function setText(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}
