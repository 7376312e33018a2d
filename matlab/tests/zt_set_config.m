function zt_set_config(path, varargin)
% ZT_SET_CONFIG  Rewrites `key = value` lines of a configuration file:
% zt_set_config(path, key, value, ...). Every key must be there.
text = fileread(path);
for i = 1:2:numel(varargin)
  pattern = ['^', varargin{i}, '[ \t]*=[^\n]*$'];
  if isempty(regexp(text, pattern, 'once', 'lineanchors'))
    error('zt:config', 'no key %s in %s', varargin{i}, path);
  end
  text = regexprep(text, pattern, [varargin{i}, ' = ', varargin{i + 1}], 'lineanchors');
end
fid = fopen(path, 'w');
fwrite(fid, text);
fclose(fid);
end
