// xterm.js writes the styles it computes (the theme's colours, the font, the cell size) into
// <style> elements, which the console's Content-Security-Policy (style-src 'self') refuses.
// A <style> asked for on this page (only xterm.js asks) is an empty placeholder element whose
// text goes into a constructed style sheet instead: the policy allows those, and no inline
// style is let in (an empty <style> alone is already reported as refused).
const make = Document.prototype.createElement;

Document.prototype.createElement = function createElement(name, options) {
  if (String(name).toLowerCase() !== 'style') return make.call(this, name, options);
  const element = make.call(this, 'natterby-style', options);
  const doc = this;
  const sheet = new CSSStyleSheet();
  let text = '';
  let adopted = false;
  Object.defineProperty(element, 'textContent', {
    get: () => text,
    set: (value) => {
      text = String(value ?? '');
      sheet.replaceSync(text);
      if (!adopted) {
        doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
        adopted = true;
      }
    },
  });
  const remove = element.remove.bind(element);
  element.remove = () => {
    doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
    adopted = false;
    remove();
  };
  return element;
};
